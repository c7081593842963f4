// SPDX-License-Identifier: MIT
//
// Builds the hand-off block list the earlier boot phase would leave: the
// phase hand-off HOB (with the boot mode) first, then GUID extensions (memory
// type information among them), firmware volumes (types 5, 9 and 12),
// UEFI capsules, and the end-of-list HOB. Every HOB starts on an 8-byte
// boundary and its length is a multiple of 8, as the PI specification
// requires. The Platform publishes the built list as the EFI_HOB_LIST_GUID
// configuration table.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "uefi/Hob.h"

namespace hostdxe {

// The memory-type information array ends with an entry of this type, where
// the drivers stop their walk.
inline constexpr std::uint32_t MemoryTypeInformationEnd = 15;

// A built list: one aligned buffer whose addresses the hand-off HOB records,
// so it can be moved (the buffer stays put) but not copied.
class HobList {
public:
  HobList(HobList &&) = default;
  HobList &operator=(HobList &&) = default;
  HobList(const HobList &) = delete;
  HobList &operator=(const HobList &) = delete;

  VOID *Data() { return Words.data(); }
  const VOID *Data() const { return Words.data(); }
  std::size_t Size() const { return Words.size() * sizeof(std::uint64_t); }

private:
  friend class HobListBuilder;
  explicit HobList(std::vector<std::uint64_t> Buffer) : Words(std::move(Buffer)) {}
  std::vector<std::uint64_t> Words;
};

// After a list was copied to List: points the hand-off HOB's
// EfiEndOfHobList at the copy's end-of-list HOB. The walk stays inside Size
// bytes; a list without a hand-off HOB or end HOB there is left unchanged.
void RelocateHobList(VOID *List, std::size_t Size);

class HobListBuilder {
public:
  struct MemoryRange {
    EFI_PHYSICAL_ADDRESS Bottom = 0x00100000;
    EFI_PHYSICAL_ADDRESS Top = 0x80000000;
    EFI_PHYSICAL_ADDRESS FreeBottom = 0x00100000;
    EFI_PHYSICAL_ADDRESS FreeTop = 0x80000000;
  };

  explicit HobListBuilder(EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION) : Mode(BootMode) {}

  HobListBuilder &SetBootMode(EFI_BOOT_MODE BootMode);
  HobListBuilder &SetMemory(MemoryRange Range);
  // Data longer than a HOB can hold throws std::length_error.
  HobListBuilder &AddGuidHob(const EFI_GUID &Name, std::span<const std::uint8_t> Data);
  // The entries, followed by the end entry unless they already end with it.
  HobListBuilder &AddMemoryTypeInformation(std::span<const EFI_MEMORY_TYPE_INFORMATION> Entries);
  HobListBuilder &AddFirmwareVolume(EFI_PHYSICAL_ADDRESS Base, std::uint64_t Length);
  HobListBuilder &AddFirmwareVolume2(EFI_PHYSICAL_ADDRESS Base, std::uint64_t Length,
                                     const EFI_GUID &FvName, const EFI_GUID &FileName);
  HobListBuilder &AddFirmwareVolume3(EFI_PHYSICAL_ADDRESS Base, std::uint64_t Length,
                                     std::uint32_t AuthenticationStatus, bool ExtractedFv,
                                     const EFI_GUID &FvName, const EFI_GUID &FileName);
  HobListBuilder &AddUefiCapsule(EFI_PHYSICAL_ADDRESS Base, std::uint64_t Length);

  HobList Build() const;

private:
  void Append(std::uint16_t Type, std::span<const std::uint8_t> Body);

  EFI_BOOT_MODE Mode;
  MemoryRange Memory;
  std::vector<std::uint8_t> Hobs; // every HOB after the hand-off, in order
};

} // namespace hostdxe
