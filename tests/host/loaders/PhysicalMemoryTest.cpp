// SPDX-License-Identifier: MIT
//
// The machine's memory at its physical addresses: pages of every
// allocation kind, pool blocks and the memory map come from one range and
// agree with each other.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <memory>
#include <optional>

#include "host/core/MemoryService.h"
#include "host/loaders/PhysicalMemory.h"

namespace hostdxe {
namespace {

// Runs a MemoryService over 64 MiB of PhysicalMemory and checks that page allocations, pool blocks
// and the memory map agree, partly by writing through the returned addresses. The tests allocate
// or free, then look the address up with DescriptorAt, which fetches a fresh map through Map.
// GoogleTest builds a new fixture for each test, so fixed addresses such as 0x200000 start out
// free every time.
constexpr std::uint64_t MemoryBytes = 64ull << 20;
// The first address past the memory; an allocation may end exactly here.
constexpr std::uint64_t MemoryEnd = PhysicalMemoryBase + MemoryBytes;

class MachineMemory : public ::testing::Test {
protected:
  MemoryService Memory{MemoryBytes, std::make_unique<PhysicalMemory>(MemoryBytes)};

  std::vector<EFI_MEMORY_DESCRIPTOR> Map(UINTN *Key = nullptr) {
    UINTN Size = 0, DescriptorSize = 0, MapKey = 0;
    UINT32 Version = 0;
    // Called without a buffer only to learn the sizes, so its status is not checked. The vector
    // below uses the host's heap, not Memory, so making it does not change the map before the
    // second call.
    Memory.GetMemoryMap(&Size, nullptr, &MapKey, &DescriptorSize, &Version);
    std::vector<std::uint8_t> Bytes(Size);
    EXPECT_EQ(Memory.GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Bytes.data()),
                                  &MapKey, &DescriptorSize, &Version),
              EFI_SUCCESS);
    std::vector<EFI_MEMORY_DESCRIPTOR> Descriptors;
    // Steps by the reported DescriptorSize, not by sizeof, because UEFI allows descriptors larger
    // than the structure.
    for (std::size_t At = 0; At + DescriptorSize <= Size; At += DescriptorSize) {
      Descriptors.push_back(*reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(&Bytes[At]));
    }
    if (Key != nullptr) {
      *Key = MapKey;
    }
    return Descriptors;
  }

  std::optional<EFI_MEMORY_DESCRIPTOR> DescriptorAt(std::uint64_t Address) {
    for (const EFI_MEMORY_DESCRIPTOR &Descriptor : Map()) {
      // The start is compared first so that the unsigned subtraction cannot wrap for an address
      // below the descriptor.
      if (Address >= Descriptor.PhysicalStart &&
          Address - Descriptor.PhysicalStart < Descriptor.NumberOfPages * EFI_PAGE_SIZE) {
        return Descriptor;
      }
    }
    return std::nullopt;
  }
};

TEST_F(MachineMemory, EveryAllocationKindGivesPagesTheMapListsWithTheirType) {
  struct Case {
    const char *What;
    EFI_ALLOCATE_TYPE Kind;
    EFI_PHYSICAL_ADDRESS Asked;
    EFI_MEMORY_TYPE Type;
    EFI_STATUS Status;
  };
  // The rows share one Memory and their order matters: "at 2 MiB again" is refused because the row
  // before it still holds those pages.
  const Case Cases[] = {
      {"any pages", AllocateAnyPages, 0, EfiLoaderData, EFI_SUCCESS},
      {"below 16 MiB", AllocateMaxAddress, 0xFFFFFF, EfiLoaderCode, EFI_SUCCESS},
      {"below the top of the address space", AllocateMaxAddress, ~0ull, EfiBootServicesData,
       EFI_SUCCESS},
      {"at 2 MiB", AllocateAddress, 0x200000, EfiRuntimeServicesData, EFI_SUCCESS},
      {"at 2 MiB again", AllocateAddress, 0x200000, EfiLoaderData, EFI_NOT_FOUND},
      {"below 640 KiB, for a real-mode trampoline", AllocateMaxAddress, 0x9FFFF, EfiLoaderData,
       EFI_SUCCESS},
      {"in the video area", AllocateAddress, 0xB8000, EfiLoaderData, EFI_NOT_FOUND},
      {"past the memory", AllocateAddress, MemoryEnd, EfiLoaderData, EFI_NOT_FOUND},
      {"below the memory", AllocateMaxAddress, 0xFFFF, EfiLoaderData, EFI_NOT_FOUND},
  };
  for (const Case &Each : Cases) {
    // Passed in as the limit or the wanted address, and overwritten with the address allocated.
    EFI_PHYSICAL_ADDRESS Address = Each.Asked;
    ASSERT_EQ(Memory.AllocatePages(Each.Kind, Each.Type, 3, &Address), Each.Status) << Each.What;
    if (Each.Status != EFI_SUCCESS) {
      continue;
    }
    // The lower bound is LowMemoryBase because the trampoline row must get pages below 640 KiB.
    EXPECT_GE(Address, LowMemoryBase) << Each.What;
    EXPECT_LE(Address + 3 * EFI_PAGE_SIZE, MemoryEnd) << Each.What;
    if (Each.Kind == AllocateMaxAddress) {
      // Asked is the highest address the last byte may have, hence the minus one: three pages
      // under 0xFFFFFF can start no higher than 0xFFD000.
      EXPECT_LE(Address + 3 * EFI_PAGE_SIZE - 1, Each.Asked) << Each.What;
    }
    if (Each.Kind == AllocateAddress) {
      EXPECT_EQ(Address, Each.Asked) << Each.What;
    }
    // The pages are real memory at that very address.
    *reinterpret_cast<volatile std::uint64_t *>(Address + 2 * EFI_PAGE_SIZE) = Address;
    const std::optional<EFI_MEMORY_DESCRIPTOR> Descriptor = DescriptorAt(Address);
    ASSERT_TRUE(Descriptor) << Each.What;
    EXPECT_EQ(Descriptor->Type, Each.Type) << Each.What;
    // The runtime attribute must be set for runtime services data and clear for the other types
    // used here.
    EXPECT_EQ((Descriptor->Attribute & EFI_MEMORY_RUNTIME) != 0,
              Each.Type == EfiRuntimeServicesData)
        << Each.What;
  }
}

TEST_F(MachineMemory, TheMapCoversTheMemoryOnceInAddressOrder) {
  // The two allocations split the free memory, so the walk below also crosses borders between
  // types.
  EFI_PHYSICAL_ADDRESS Pages = 0x400000;
  ASSERT_EQ(Memory.AllocatePages(AllocateAddress, EfiLoaderCode, 16, &Pages), EFI_SUCCESS);
  VOID *Pool = nullptr;
  ASSERT_EQ(Memory.AllocatePool(EfiBootServicesData, 100, &Pool), EFI_SUCCESS);
  // Where the next descriptor has to start. Strict equality catches gaps, overlaps and wrong order
  // alike, so areas without memory must be listed too, as reserved.
  std::uint64_t Next = 0;
  for (const EFI_MEMORY_DESCRIPTOR &Descriptor : Map()) {
    EXPECT_EQ(Descriptor.PhysicalStart, Next);
    Next = Descriptor.PhysicalStart + Descriptor.NumberOfPages * EFI_PAGE_SIZE;
  }
  EXPECT_EQ(Next, MemoryEnd);
  EXPECT_EQ(DescriptorAt(0)->Type, static_cast<UINT32>(EfiReservedMemoryType));
  EXPECT_EQ(DescriptorAt(0x10000)->Type, static_cast<UINT32>(EfiConventionalMemory));
  EXPECT_EQ(DescriptorAt(0xB8000)->Type, static_cast<UINT32>(EfiReservedMemoryType));
}

TEST_F(MachineMemory, PoolBlocksLieInPagesOfTheirTypeAndEveryChangeMovesTheKey) {
  UINTN Key = 0, Later = 0;
  Map(&Key);
  VOID *Small = nullptr, *Large = nullptr;
  ASSERT_EQ(Memory.AllocatePool(EfiRuntimeServicesData, 24, &Small), EFI_SUCCESS);
  ASSERT_EQ(Memory.AllocatePool(EfiLoaderData, 100 * 1024, &Large), EFI_SUCCESS);
  Map(&Later);
  // The key names one state of the map. It is read after both allocations, so this shows only that
  // together they moved it.
  EXPECT_NE(Later, Key);
  for (auto [Block, Type] : {std::pair{Small, EfiRuntimeServicesData}, {Large, EfiLoaderData}}) {
    const auto Address = reinterpret_cast<std::uintptr_t>(Block);
    ASSERT_GE(Address, PhysicalMemoryBase);
    ASSERT_LT(Address, MemoryEnd);
    EXPECT_EQ(DescriptorAt(Address)->Type, static_cast<UINT32>(Type));
  }
  // Touches the last byte, to show that the block is backed by memory over its full size.
  static_cast<std::uint8_t *>(Large)[100 * 1024 - 1] = 1;
  // Takes the current key as the new baseline, so the free below is measured by itself.
  Key = Later;
  ASSERT_EQ(Memory.FreePool(Small), EFI_SUCCESS);
  Map(&Later);
  EXPECT_NE(Later, Key);
}

TEST_F(MachineMemory, FreedPagesAreWritableMemoryAgainWhateverWasMadeOfThem) {
  EFI_PHYSICAL_ADDRESS Address = 0x300000;
  ASSERT_EQ(Memory.AllocatePages(AllocateAddress, EfiLoaderCode, 2, &Address), EFI_SUCCESS);
  // As an image's code section would be.
  ASSERT_EQ(::mprotect(reinterpret_cast<void *>(Address), 2 * EFI_PAGE_SIZE, PROT_READ | PROT_EXEC),
            0);
  ASSERT_EQ(Memory.FreePages(Address, 2), EFI_SUCCESS);
  EXPECT_EQ(DescriptorAt(Address)->Type, static_cast<UINT32>(EfiConventionalMemory));
  // Asks for the same address to get back the pages just made read-only; had that protection
  // survived FreePages, the store below would fault.
  EFI_PHYSICAL_ADDRESS Again = 0x300000;
  ASSERT_EQ(Memory.AllocatePages(AllocateAddress, EfiLoaderData, 2, &Again), EFI_SUCCESS);
  *reinterpret_cast<volatile std::uint64_t *>(Again) = 7;
  EXPECT_EQ(*reinterpret_cast<volatile std::uint64_t *>(Again), 7u);
}

} // namespace
} // namespace hostdxe
