// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "common/Pool.h"
#include "imageverify/ImageExecutionInfo.h"
#include "imageverify/ImageVerifyGuids.h"
#include "tests/imageverify/support/VerifierFixture.h"

namespace hostdxe::testing {
namespace {

// Pins the byte layout of built signature lists and of the execution table published as a
// configuration table under gImageSecurityDatabaseGuid. Entries are added through the recording
// calls, then the whole table is read back as bytes and compared at fixed offsets. The table
// persists between calls within a test, so later checks depend on the entries added before them.
const std::uint8_t EndOnly[4] = {0x7F, 0xFF, 4, 0};

class ImageExecutionInfo : public VerifierFixture {
protected:
  // The table is an 8-byte count followed by packed entries. The total length comes from walking
  // them; an absent table gives an empty vector.
  std::vector<std::uint8_t> Table() const {
    auto *Bytes = static_cast<const std::uint8_t *>(
        Environment.ConfigurationTable(gImageSecurityDatabaseGuid));
    if (Bytes == nullptr) {
      return {};
    }
    std::uint64_t Count;
    std::memcpy(&Count, Bytes, 8);
    std::size_t Size = 8;
    for (std::uint64_t Index = 0; Index < Count; Index++) {
      std::uint32_t InfoSize;
      // The word at offset 4 is the size of the whole entry, header included. A 14-byte entry
      // leaves its successor unaligned, hence memcpy.
      std::memcpy(&InfoSize, Bytes + Size + 4, 4);
      Size += InfoSize;
    }
    return {Bytes, Bytes + Size};
  }
  std::vector<std::uint8_t> List(std::size_t DataSize, std::uint8_t Fill) {
    std::vector<std::uint8_t> Data(DataSize, Fill);
    VOID *Built = nullptr;
    UINTN Size = 0;
    EXPECT_EQ(BuildSignatureList(Data.data(), Data.size(), &gCertSha256Guid, &Built, &Size),
              EFI_SUCCESS);
    std::vector<std::uint8_t> Copy(static_cast<std::uint8_t *>(Built),
                                   static_cast<std::uint8_t *>(Built) + Size);
    // The caller owns the built list. Left unfreed, it would upset the count of outstanding
    // allocations checked below.
    PoolFree(Built);
    return Copy;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Path() const {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(EndOnly);
  }
};

TEST_F(ImageExecutionInfo, BuildsOneSignatureList) {
  auto Built = List(32, 0x42);
  // 28 bytes of list header, 16 of owner GUID and 32 of digest make 76; one signature is 16 + 32 =
  // 48.
  ASSERT_EQ(Built.size(), 76u);
  EXPECT_EQ(std::memcmp(Built.data(), &gCertSha256Guid, 16), 0);
  EXPECT_EQ(Built[16], 76);
  EXPECT_EQ(Built[20], 0);
  EXPECT_EQ(Built[24], 48);
  EXPECT_EQ(std::vector<std::uint8_t>(Built.begin() + 28, Built.begin() + 44),
            std::vector<std::uint8_t>(16, 0));
  EXPECT_EQ(Built[44], 0x42);
}

TEST_F(ImageExecutionInfo, EntriesAndDuplicates) {
  auto Signature = List(32, 1);
  const CHAR16 Name[] = u"A";
  AddImageExecutionInfo(1, Name, Path(), Signature.data(), Signature.size());
  auto First = Table();
  // Count, then action and size, then "A" with its terminator in UTF-16, the 4-byte path and the
  // signature list.
  ASSERT_EQ(First.size(), 8u + 8 + 4 + 4 + 76);
  EXPECT_EQ(First[0], 1);
  EXPECT_EQ(First[8 + 8], 'A');
  // Only the action differs, and it takes no part in the comparison: the first entry stays
  // unchanged.
  AddImageExecutionInfo(4, Name, Path(), Signature.data(), Signature.size());
  EXPECT_EQ(Table(), First) << "same name and signature list: one entry";

  AddImageExecutionInfo(13, Name, Path(), nullptr, 0);
  AddImageExecutionInfo(13, Name, Path(), nullptr, 0);
  AddImageExecutionInfo(13, nullptr, Path(), nullptr, 0);
  // A null path adds nothing: one entry with a list, two without and one without a name make the 4
  // expected below.
  AddImageExecutionInfo(13, Name, nullptr, nullptr, 0);
  auto All = Table();
  EXPECT_EQ(All[0], 4) << "entries without a signature list are never duplicates";
  // The last entry has a NULL name: two zero bytes, then the path.
  std::vector<std::uint8_t> Last(All.end() - 14, All.end());
  EXPECT_EQ(Last, (std::vector<std::uint8_t>{13, 0, 0, 0, 14, 0, 0, 0, 0, 0, 0x7F, 0xFF, 4, 0}));
  EXPECT_EQ(Environment.OutstandingAllocations(), 1u) << "old tables are freed";
}

TEST_F(ImageExecutionInfo, CertificateListEntriesInsideTheListOnly) {
  std::vector<std::uint8_t> Certificate(10, 0xCE);
  std::vector<std::uint8_t> CertList(1 + 12, 0);
  CertList[0] = 3; // claims three entries, holds one
  std::uint32_t Size = 10;
  std::uint64_t Address = reinterpret_cast<std::uint64_t>(Certificate.data());
  std::memcpy(CertList.data() + 1, &Size, 4);
  std::memcpy(CertList.data() + 5, &Address, 8);
  RecordCertificateList(CertList.data(), CertList.size(), 9, nullptr, Path());
  auto All = Table();
  ASSERT_EQ(All[0], 1);
  // The list follows the count (8), action and size (8), the empty name's terminator (2) and the
  // path (4).
  EXPECT_EQ(std::memcmp(All.data() + 8 + 8 + 2 + 4, &gCertX509Guid, 16), 0);
  EXPECT_EQ(All.back(), 0xCE);
}

} // namespace
} // namespace hostdxe::testing
