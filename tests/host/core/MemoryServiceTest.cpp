// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>

#include "tests/host/core/PlatformFixture.h"

namespace hostdxe::testing {
namespace {

using MemoryServiceTest = PlatformTest;

// Reads the map with the usual pair of calls: the first, with no buffer, learns the size, and the
// second fills a buffer of that size. The key handed back is that of the second call, the one that
// matches the returned map.
std::vector<EFI_MEMORY_DESCRIPTOR> ReadMap(EFI_BOOT_SERVICES *BS, UINTN *KeyOut = nullptr) {
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  EXPECT_EQ(BS->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_GE(DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  // The buffer comes from the C++ heap and not from AllocatePool, so getting it does not change
  // the map between the two calls.
  std::vector<UINT8> Raw(Size);
  EXPECT_EQ(BS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Raw.data()), &Key,
                             &DescriptorSize, &Version),
            EFI_SUCCESS);
  std::vector<EFI_MEMORY_DESCRIPTOR> Map(Size / DescriptorSize);
  for (std::size_t Index = 0; Index < Map.size(); Index++) {
    // Entries lie DescriptorSize bytes apart, which may be more than the structure known here.
    // Indexing Raw as an array of descriptors would then read from wrong offsets, so each one is
    // copied out by its stride.
    std::memcpy(&Map[Index], Raw.data() + Index * DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  }
  if (KeyOut != nullptr) {
    *KeyOut = Key;
  }
  return Map;
}

// One type can be spread over several descriptors, so the pages are summed. A type that is missing
// from the map gives 0.
std::uint64_t PagesOf(const std::vector<EFI_MEMORY_DESCRIPTOR> &Map, UINT32 Type) {
  std::uint64_t Pages = 0;
  for (const auto &Descriptor : Map) {
    Pages += Descriptor.Type == Type ? Descriptor.NumberOfPages : 0;
  }
  return Pages;
}

TEST_F(MemoryServiceTest, LeakAccountingNamesWhatWasLeftSinceACheckpoint) {
  VOID *Before = nullptr;
  ASSERT_EQ(BS->AllocatePool(EfiBootServicesData, 10, &Before), EFI_SUCCESS);
  // The allocation above was made before the mark, so OutstandingSince leaves it out while
  // Outstanding still counts it.
  auto Mark = Host.Memory().Mark();
  VOID *Freed = nullptr, *Kept = nullptr;
  ASSERT_EQ(BS->AllocatePool(EfiBootServicesData, 32, &Freed), EFI_SUCCESS);
  ASSERT_EQ(BS->AllocatePool(EfiRuntimeServicesData, 64, &Kept), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(BS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &Pages), EFI_SUCCESS);
  ASSERT_EQ(BS->FreePool(Freed), EFI_SUCCESS);

  auto Left = Host.Memory().OutstandingSince(Mark);
  ASSERT_EQ(Left.size(), 2u);
  // Entries come in the order of allocation: Kept first, then the pages. Freed was made after the
  // mark too, but is gone again.
  EXPECT_EQ(Left[0].Address, reinterpret_cast<std::uintptr_t>(Kept));
  EXPECT_EQ(Left[0].Type, EfiRuntimeServicesData);
  EXPECT_EQ(Left[0].Size, 64u);
  EXPECT_EQ(Left[1].What, MemoryService::Kind::Pages);
  EXPECT_EQ(Left[1].Size, 2u * EFI_PAGE_SIZE);
  // Before, Kept and Pages are still held.
  EXPECT_EQ(Host.Memory().Outstanding().size(), 3u);
  std::string Report = DescribeAllocations(Left);
  // The report prints the numeric memory type: 6 is EfiRuntimeServicesData and 4 is
  // EfiBootServicesData. Two pages of 4096 bytes make the 8192 below.
  EXPECT_NE(Report.find("pool 64 bytes of type 6"), std::string::npos) << Report;
  EXPECT_NE(Report.find("pages 8192 bytes of type 4"), std::string::npos) << Report;
  EXPECT_EQ(Host.Memory().OutstandingCount(EfiRuntimeServicesData), 1u);

  // Freeing twice, or something never allocated, is counted and refused.
  EXPECT_EQ(BS->FreePool(Freed), EFI_INVALID_PARAMETER);
  int Local = 0;
  EXPECT_EQ(BS->FreePool(&Local), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host.Memory().BadFrees(), 2u);
}

TEST_F(MemoryServiceTest, AllocationRefusesBadTypesAndHonoursInjectedFailure) {
  VOID *Buffer = nullptr;
  // The three named types describe memory that a caller may not ask for. The last number lies
  // between the defined types and the ranges UEFI sets aside for OEMs and OS loaders, which start
  // at 0x70000000.
  for (UINT32 Type :
       {static_cast<UINT32>(EfiConventionalMemory), static_cast<UINT32>(EfiPersistentMemory),
        static_cast<UINT32>(EfiUnacceptedMemoryType), 0x12345678U}) {
    EXPECT_EQ(BS->AllocatePool(static_cast<EFI_MEMORY_TYPE>(Type), 8, &Buffer),
              EFI_INVALID_PARAMETER)
        << Type;
  }
  EXPECT_EQ(BS->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  // Values from 0x80000000 up are set aside for OS loaders and must be accepted although the enum
  // has no name for them.
  EXPECT_EQ(BS->AllocatePool(static_cast<EFI_MEMORY_TYPE>(0x80000001U), 8, &Buffer), EFI_SUCCESS);
  BS->FreePool(Buffer);

  // One more allocation succeeds, then they fail until AllowAllAllocations. Pool and page requests
  // share the count, as the AllocatePages call below shows.
  Host.Memory().FailAllocationsAfter(1);
  EXPECT_EQ(BS->AllocatePool(EfiBootServicesData, 8, &Buffer), EFI_SUCCESS);
  // Starts as a non-null pointer, so finding null afterwards proves that the failed call cleared
  // it.
  VOID *Refused = &Buffer;
  EXPECT_EQ(BS->AllocatePool(EfiBootServicesData, 8, &Refused), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Refused, nullptr);
  EFI_PHYSICAL_ADDRESS Address = 0;
  EXPECT_EQ(BS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Address),
            EFI_OUT_OF_RESOURCES);
  Host.Memory().AllowAllAllocations();
  BS->FreePool(Buffer);
}

TEST_F(MemoryServiceTest, PagesAreRealMemoryAndCanBeFreedInParts) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  ASSERT_EQ(BS->AllocatePages(AllocateAnyPages, EfiLoaderData, 4, &Address), EFI_SUCCESS);
  EXPECT_EQ(Address % EFI_PAGE_SIZE, 0u);
  // Writes to all four pages, which works only if the returned address is backed by real memory.
  std::memset(reinterpret_cast<void *>(Address), 0xA5, 4 * EFI_PAGE_SIZE);

  EXPECT_EQ(BS->FreePages(Address + 1, 1), EFI_INVALID_PARAMETER);
  // The range covers pages 3 and 4, but the allocation ends with page 3. The call must free
  // nothing, because page 3 is freed on its own further down.
  EXPECT_EQ(BS->FreePages(Address + 3 * EFI_PAGE_SIZE, 2), EFI_NOT_FOUND);
  // Takes out pages 1 and 2 and leaves 0 and 3 as two separate pieces, hence two pages in the map.
  ASSERT_EQ(BS->FreePages(Address + EFI_PAGE_SIZE, 2), EFI_SUCCESS);
  EXPECT_EQ(PagesOf(ReadMap(BS), EfiLoaderData), 2u);
  EXPECT_EQ(BS->FreePages(Address + EFI_PAGE_SIZE, 1), EFI_NOT_FOUND);
  ASSERT_EQ(BS->FreePages(Address, 1), EFI_SUCCESS);
  ASSERT_EQ(BS->FreePages(Address + 3 * EFI_PAGE_SIZE, 1), EFI_SUCCESS);
  EXPECT_EQ(PagesOf(ReadMap(BS), EfiLoaderData), 0u);

  // For AllocateMaxAddress the value passed in is the highest address allowed, and it is replaced
  // by the address given. The last byte of the page must not pass the limit either.
  EFI_PHYSICAL_ADDRESS Low = 0xFFFFFFFF;
  ASSERT_EQ(BS->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &Low), EFI_SUCCESS);
  EXPECT_LE(Low + EFI_PAGE_SIZE - 1, 0xFFFFFFFFULL);
  BS->FreePages(Low, 1);
  EFI_PHYSICAL_ADDRESS Unaligned = 0x1234;
  EXPECT_EQ(BS->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &Unaligned), EFI_NOT_FOUND);
  EXPECT_EQ(BS->AllocatePages(MaxAllocateType, EfiBootServicesData, 1, &Address),
            EFI_INVALID_PARAMETER);
}

TEST_F(MemoryServiceTest, MemoryMapReportsBootServicesDataIncludingPool) {
  UINTN KeyBefore = 0, KeyAfter = 0;
  auto Before = ReadMap(BS, &KeyBefore);
  std::uint64_t BaseData = PagesOf(Before, EfiBootServicesData);
  // The baseline stands in for whatever the map reported before, so the total below can be exact
  // and does not include BaseData.
  Host.Memory().SetBaselinePages(EfiBootServicesData, 300);
  VOID *Pool = nullptr;
  // One byte more than three pages, so the map must round this pool allocation up to 4 pages.
  ASSERT_EQ(BS->AllocatePool(EfiBootServicesData, 3 * EFI_PAGE_SIZE + 1, &Pool), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(BS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 5, &Pages), EFI_SUCCESS);

  auto After = ReadMap(BS, &KeyAfter);
  EXPECT_NE(KeyBefore, KeyAfter);
  // Baseline 300, plus 4 pages of pool, plus 5 allocated pages.
  EXPECT_EQ(PagesOf(After, EfiBootServicesData), 300u + 4u + 5u);
  EXPECT_GE(BaseData, 0u);
  EXPECT_GT(PagesOf(After, EfiConventionalMemory), 0u);
  for (std::size_t Index = 1; Index < After.size(); Index++) {
    EXPECT_LE(After[Index - 1].PhysicalStart, After[Index].PhysicalStart);
  }

  UINTN Size = 0;
  EXPECT_EQ(BS->GetMemoryMap(nullptr, nullptr, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // A size that is large enough makes the missing buffer the error. With size 0 the same call is a
  // size query and gives EFI_BUFFER_TOO_SMALL, as in ReadMap.
  Size = 1 << 20;
  UINTN Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  EXPECT_EQ(BS->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version),
            EFI_INVALID_PARAMETER);
}

TEST_F(MemoryServiceTest, ExitBootServicesWantsTheCurrentMapKey) {
  UINTN Key = 0;
  ReadMap(BS, &Key);
  VOID *Pool = nullptr;
  // Changes the map after its key was read, so the first exit below arrives with a stale key.
  ASSERT_EQ(BS->AllocatePool(EfiBootServicesData, 8, &Pool), EFI_SUCCESS);
  EXPECT_EQ(BS->ExitBootServices(nullptr, Key), EFI_INVALID_PARAMETER);
  // The fresh key must be the last thing taken from the memory services before the exit; another
  // allocation here would make it stale again.
  ReadMap(BS, &Key);
  bool Told = false;
  Host.OnExitBootServices([&] { Told = true; });
  EXPECT_EQ(BS->ExitBootServices(nullptr, Key), EFI_SUCCESS);
  EXPECT_TRUE(Told);
  EXPECT_TRUE(Host.BootServicesEnded());
}

} // namespace
} // namespace hostdxe::testing
