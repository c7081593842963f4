// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/Variable.h"
#include "tests/support/PoolOnlyPlatform.h"

namespace {

// Checks the helpers that read a firmware variable into pool memory. A fake GetVariable, installed
// in the runtime services table by SetUp, answers from the Store of the running test, which tests
// fill through Put. One helper hands out a new buffer for each call, the other reuses a buffer the
// caller keeps between calls. Either way the caller owns the buffer on success, and TearDown fails
// a test that leaves one unfreed or frees wrongly.
const EFI_GUID VendorGuid =
    EFI_GUID_VALUE(0x12345678, 0x1234, 0x5678, 0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78);
const EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;

// A variable store of one vendor GUID per name, answering as GetVariable
// must: EFI_BUFFER_TOO_SMALL with the needed size for a short buffer.
struct FakeStore {
  struct Entry {
    EFI_GUID Guid;
    UINT32 Attributes;
    std::vector<UINT8> Data;
  };
  // The name alone is the key, so putting the same name under another GUID replaces the entry.
  std::map<std::u16string, Entry> Variables;
  // Each read makes the variable one byte longer, after answering.
  bool GrowAfterEachRead = false;
  unsigned Reads = 0;

  // GetVariable is called through a plain function pointer with no context argument, so it finds
  // the current store here.
  static FakeStore *Active;

  static EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                       UINTN *DataSize, VOID *Data) {
    Active->Reads++;
    auto Found = Active->Variables.find(Name);
    if (Found == Active->Variables.end() || !(Found->second.Guid == *Guid)) {
      return EFI_NOT_FOUND;
    }
    Entry &Variable = Found->second;
    EFI_STATUS Status = EFI_SUCCESS;
    // A short buffer gets no data and leaves Attributes alone, but DataSize still receives the
    // full size below, which is what a caller needs to allocate.
    if (*DataSize < Variable.Data.size()) {
      Status = EFI_BUFFER_TOO_SMALL;
    } else {
      std::memcpy(Data, Variable.Data.data(), Variable.Data.size());
      if (Attributes != nullptr) {
        *Attributes = Variable.Attributes;
      }
    }
    *DataSize = Variable.Data.size();
    // Growth comes after the size is reported, so a buffer of exactly that size is one byte short
    // at the next read.
    if (Active->GrowAfterEachRead) {
      Variable.Data.push_back(0xEE);
    }
    return Status;
  }
};
FakeStore *FakeStore::Active = nullptr;

class VariableTest : public ::testing::Test {
protected:
  void SetUp() override {
    Platform.SystemTable()->RuntimeServices->GetVariable = &FakeStore::GetVariable;
    InitializeModuleGlobals(Platform.ImageHandle(), Platform.SystemTable());
    // Must be set again for each test, because Store is a member of the fixture and goes away with
    // it.
    FakeStore::Active = &Store;
  }
  void TearDown() override {
    EXPECT_EQ(Platform.OutstandingAllocations(), 0u);
    EXPECT_EQ(Platform.BadFrees(), 0u);
  }
  void Put(const char16_t *Name, std::vector<UINT8> Data, const EFI_GUID &Guid = VendorGuid) {
    Store.Variables[Name] = {Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS, std::move(Data)};
  }

  hostdxe::testing::PoolOnlyPlatform Platform;
  FakeStore Store;
};

TEST_F(VariableTest, ReadVariableAllocReturnsDataOrTheStatusWithNoBuffer) {
  Put(u"Data", {1, 2, 3});
  // Buffer and Size start with wrong values, so the checks show that the call overwrites them,
  // also on failure.
  VOID *Buffer = reinterpret_cast<VOID *>(1);
  UINTN Size = 99;
  ASSERT_EQ(ReadVariableAlloc(u"Data", &VendorGuid, &Buffer, &Size), EFI_SUCCESS);
  ASSERT_EQ(Size, 3u);
  EXPECT_EQ(std::memcmp(Buffer, "\1\2\3", 3), 0);
  PoolFree(Buffer);

  Size = 99;
  EXPECT_EQ(ReadVariableAlloc(u"Missing", &VendorGuid, &Buffer, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Size, 0u);
  // The name exists but under VendorGuid, so the lookup must fail on the GUID.
  EXPECT_EQ(ReadVariableAlloc(u"Data", &GlobalGuid, &Buffer, &Size), EFI_NOT_FOUND);

  Put(u"Lang", {'e', 'n', 0}, GlobalGuid);
  ASSERT_EQ(ReadGlobalVariableAlloc(u"Lang", &Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 3u);
  PoolFree(Buffer);

  // The variable exists, so only the allocation can fail here.
  Platform.FailAllocationsAfter(0);
  EXPECT_EQ(ReadVariableAlloc(u"Data", &VendorGuid, &Buffer, &Size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, nullptr);
}

TEST_F(VariableTest, ReadVariableToPoolGrowsTheHeldBufferOnlyWhenNeeded) {
  VOID *Buffer = NULL;
  UINTN Size = 1234; // ignored while Buffer is NULL
  UINT32 Attributes = 0;
  EXPECT_EQ(ReadVariableToPool(u"Data", &VendorGuid, &Attributes, &Size, &Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Buffer, nullptr);

  Put(u"Data", {1, 2, 3, 4});
  ASSERT_EQ(ReadVariableToPool(u"Data", &VendorGuid, &Attributes, &Size, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  VOID *First = Buffer;

  // A smaller value fits the held buffer: one read, no new allocation.
  Put(u"Data", {9, 8});
  // Put does not count as a read; the reset leaves only the helper's own calls to count.
  Store.Reads = 0;
  ASSERT_EQ(ReadVariableToPool(u"Data", &VendorGuid, NULL, &Size, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Buffer, First);
  EXPECT_EQ(Size, 2u);
  // The held buffer has at least 4 bytes and the value needs 2, so the first read already delivers
  // it.
  EXPECT_EQ(Store.Reads, 1u);

  // A larger one replaces it; the old buffer is freed.
  Put(u"Data", std::vector<UINT8>(64, 7));
  ASSERT_EQ(ReadVariableToPool(u"Data", &VendorGuid, NULL, &Size, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 64u);
  EXPECT_EQ(static_cast<UINT8 *>(Buffer)[63], 7);
  // Only the 64-byte buffer may be left; a count of 2 would mean the replaced one leaked.
  EXPECT_EQ(Platform.OutstandingAllocations(), 1u);

  // Allocation failure: the old buffer is freed and none is handed out.
  Put(u"Data", std::vector<UINT8>(128, 1));
  // 128 bytes do not fit the 64-byte value's buffer, so the helper has to allocate and meets the
  // failure.
  Platform.FailAllocationsAfter(0);
  EXPECT_EQ(ReadVariableToPool(u"Data", &VendorGuid, NULL, &Size, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, nullptr);
}

TEST_F(VariableTest, AVariableGrowingBetweenTheReadsNeverLeavesAShortBuffer) {
  Put(u"Data", {1, 2, 3, 4});
  Store.GrowAfterEachRead = true;

  VOID *Buffer = NULL;
  UINTN Size = 0;
  // The first read finds 4 bytes and leaves 5, so a retry with the reported 4 is too short again.
  // The helper gives up with the status instead of looping.
  EXPECT_EQ(ReadVariableAlloc(u"Data", &VendorGuid, &Buffer, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Size, 0u);

  // The held-buffer variant starts from NULL and must also free what it allocated before it
  // reports the failure.
  EXPECT_EQ(ReadVariableToPool(u"Data", &VendorGuid, NULL, &Size, &Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Buffer, nullptr);
}

} // namespace
