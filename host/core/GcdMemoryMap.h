// SPDX-License-Identifier: MIT
//
// The global coherency domain memory space map of the DXE services: the
// whole processor address space as a sorted run of descriptors that never
// overlap and leave no gap (non-existent space fills the holes). Adding
// memory space turns non-existent space into the given type; removing turns
// it back; adjacent descriptors that agree are merged.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "uefi/DxeServices.h"

namespace hostdxe {

class GcdMemoryMap {
public:
  // Address bits of the simulated processor.
  static constexpr unsigned AddressBits = 48;
  static constexpr std::uint64_t AddressLimit = std::uint64_t{1} << AddressBits;

  GcdMemoryMap();

  // EFI_SUCCESS; EFI_INVALID_PARAMETER for zero length or a type that is not
  // memory; EFI_UNSUPPORTED outside the address space; EFI_ACCESS_DENIED when
  // part of the range already exists.
  EFI_STATUS AddMemorySpace(EFI_GCD_MEMORY_TYPE Type, EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                            UINT64 Capabilities);
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for zero length; EFI_UNSUPPORTED
  // outside the address space; EFI_NOT_FOUND when part of the range does not
  // exist; EFI_ACCESS_DENIED when part of it is allocated.
  EFI_STATUS RemoveMemorySpace(EFI_PHYSICAL_ADDRESS Base, UINT64 Length);
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for a NULL descriptor;
  // EFI_NOT_FOUND outside the address space.
  EFI_STATUS GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS Base,
                                      EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor) const;
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for zero length; EFI_UNSUPPORTED
  // outside the space or when an attribute lacks its capability (attributes);
  // EFI_NOT_FOUND when part of the range does not exist.
  EFI_STATUS SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, UINT64 Attributes);
  EFI_STATUS SetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                        UINT64 Capabilities);

  // The whole map in address order.
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> Map() const;

private:
  struct Space {
    std::uint64_t Length;
    std::uint64_t Capabilities;
    std::uint64_t Attributes;
    EFI_GCD_MEMORY_TYPE Type;
    EFI_HANDLE ImageHandle;
    EFI_HANDLE DeviceHandle;
  };

  EFI_STATUS CheckRange(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) const;
  // Splits descriptors so that Base and Base + Length are descriptor edges.
  void SplitAt(std::uint64_t Address);
  void Merge();
  template <typename Visit> void ForEachIn(std::uint64_t Base, std::uint64_t Length, Visit Fn);
  template <typename Accepts, typename Apply>
  EFI_STATUS ChangeExisting(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, Accepts IsAccepted,
                            Apply Change);

  std::map<std::uint64_t, Space> Spaces;
};

} // namespace hostdxe
