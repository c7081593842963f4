// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "tests/host/core/PlatformFixture.h"

namespace hostdxe::testing {
namespace {

using GcdMemoryMapTest = PlatformTest;

// Being 64 bits wide, it keeps products such as 64 * Mib in 64-bit arithmetic.
constexpr UINT64 Mib = 1ULL << 20;

// The service allocates the map from pool and leaves freeing to the caller, so the descriptors are
// copied out first and the tests need not release anything.
std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> ReadSpaceMap(Platform &Host) {
  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Map = nullptr;
  EXPECT_EQ(Host.DxeServices()->GetMemorySpaceMap(&Count, &Map), EFI_SUCCESS);
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> Copy(Map, Map + Count);
  Host.BootServices()->FreePool(Map);
  return Copy;
}

TEST_F(GcdMemoryMapTest, TheMapCoversTheAddressSpaceWithoutGaps) {
  auto Map = ReadSpaceMap(Host);
  ASSERT_FALSE(Map.empty());
  EXPECT_EQ(Map.front().BaseAddress, 0u);
  EXPECT_EQ(Map.front().GcdMemoryType, EfiGcdMemoryTypeSystemMemory);
  // Each range must start where the one before it ends. Together with the start at 0 and the end
  // at the limit, this rules out gaps and overlaps.
  for (std::size_t Index = 1; Index < Map.size(); Index++) {
    EXPECT_EQ(Map[Index].BaseAddress, Map[Index - 1].BaseAddress + Map[Index - 1].Length);
  }
  EXPECT_EQ(Map.back().BaseAddress + Map.back().Length, GcdMemoryMap::AddressLimit);
}

// Reserved space marked for release is removed and added back as system
// memory with the marker bits cleared, as the boot flow does before boot.
TEST_F(GcdMemoryMapTest, ReservedSpaceCanBeRemovedAndAddedBackAsSystemMemory) {
  EFI_DXE_SERVICES *DS = Host.DxeServices();
  const UINT64 Base = 0x100000000ULL;
  // Bits 56 and 57 serve as the marker, on top of write-back caching.
  const UINT64 Marked = (3ULL << 56) | EFI_MEMORY_WB;
  ASSERT_EQ(DS->AddMemorySpace(EfiGcdMemoryTypeReserved, Base, 64 * Mib, Marked), EFI_SUCCESS);
  // The range lies inside the one just added. Space that is already taken must be removed before
  // it can be added with another type.
  EXPECT_EQ(DS->AddMemorySpace(EfiGcdMemoryTypeSystemMemory, Base + Mib, Mib, 0),
            EFI_ACCESS_DENIED);

  ASSERT_EQ(DS->RemoveMemorySpace(Base, 64 * Mib), EFI_SUCCESS);
  EXPECT_EQ(DS->RemoveMemorySpace(Base, 64 * Mib), EFI_NOT_FOUND);
  ASSERT_EQ(DS->AddMemorySpace(EfiGcdMemoryTypeSystemMemory, Base, 64 * Mib, EFI_MEMORY_WB),
            EFI_SUCCESS);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR Descriptor{};
  // The address is 5 MiB into the range, yet the descriptor describes the whole range around it.
  ASSERT_EQ(DS->GetMemorySpaceDescriptor(Base + 5 * Mib, &Descriptor), EFI_SUCCESS);
  EXPECT_EQ(Descriptor.BaseAddress, Base);
  EXPECT_EQ(Descriptor.Length, 64 * Mib);
  EXPECT_EQ(Descriptor.GcdMemoryType, EfiGcdMemoryTypeSystemMemory);
  // Equality, not a bit test, shows that no marker bit survived the removal.
  EXPECT_EQ(Descriptor.Capabilities, EFI_MEMORY_WB);
}

TEST_F(GcdMemoryMapTest, RangesAndTypesAreChecked) {
  EFI_DXE_SERVICES *DS = Host.DxeServices();
  const UINT64 Base = 0x200000000ULL;
  EXPECT_EQ(DS->AddMemorySpace(EfiGcdMemoryTypeReserved, Base, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DS->AddMemorySpace(EfiGcdMemoryTypeNonExistent, Base, Mib, 0), EFI_INVALID_PARAMETER);
  // Starts 1 MiB below the limit and ends 1 MiB above it, so checking the base alone would not
  // refuse it.
  EXPECT_EQ(
      DS->AddMemorySpace(EfiGcdMemoryTypeReserved, GcdMemoryMap::AddressLimit - Mib, 2 * Mib, 0),
      EFI_UNSUPPORTED);
  // The end wraps round: 2^64 - 11 + 100 gives 89, which would pass a plain comparison with the
  // limit.
  EXPECT_EQ(DS->RemoveMemorySpace(~0ULL - 10, 100), EFI_UNSUPPORTED);
  ASSERT_EQ(DS->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, Base, Mib, EFI_MEMORY_UC),
            EFI_SUCCESS);
  // Attributes must be among the capabilities given when the range was added, here uncached only.
  EXPECT_EQ(DS->SetMemorySpaceAttributes(Base, Mib, EFI_MEMORY_WB), EFI_UNSUPPORTED);
  EXPECT_EQ(DS->SetMemorySpaceAttributes(Base, Mib, EFI_MEMORY_UC), EFI_SUCCESS);
  // Removing part of a range splits it; the rest stays.
  ASSERT_EQ(DS->RemoveMemorySpace(Base, Mib / 2), EFI_SUCCESS);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR Descriptor{};
  // The first 512 KiB are gone, so the remaining descriptor covers the other 512 KiB and keeps its
  // type.
  ASSERT_EQ(DS->GetMemorySpaceDescriptor(Base + Mib / 2, &Descriptor), EFI_SUCCESS);
  EXPECT_EQ(Descriptor.GcdMemoryType, EfiGcdMemoryTypeMemoryMappedIo);
  EXPECT_EQ(Descriptor.Length, Mib / 2);
  EXPECT_EQ(DS->GetMemorySpaceMap(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

} // namespace
} // namespace hostdxe::testing
