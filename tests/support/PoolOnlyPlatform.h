// SPDX-License-Identifier: MIT
//
// A minimal system table for unit tests of pure firmware routines: pool
// allocation (with leak and bad-free accounting), CopyMem and SetMem. Every
// other service is a NULL pointer, so a routine that reaches for one fails
// its test at once. Tests that need the real DXE environment use the host
// platform (tests/support/FirmwareHost.h) instead.
#pragma once

#include <cstddef>
#include <map>

#include "uefi/Uefi.h"

namespace hostdxe::testing {

class PoolOnlyPlatform {
public:
  PoolOnlyPlatform();
  ~PoolOnlyPlatform();
  PoolOnlyPlatform(const PoolOnlyPlatform &) = delete;
  PoolOnlyPlatform &operator=(const PoolOnlyPlatform &) = delete;

  EFI_SYSTEM_TABLE *SystemTable() { return &System; }
  EFI_HANDLE ImageHandle() { return reinterpret_cast<EFI_HANDLE>(&Image); }

  // Pool blocks allocated and not yet freed.
  std::size_t OutstandingAllocations() const { return Blocks.size(); }
  // FreePool calls with a pointer that was never allocated (or freed twice).
  std::size_t BadFrees() const { return BadFreeCount; }
  // Makes the next N AllocatePool calls succeed and every later one fail.
  void FailAllocationsAfter(std::size_t Count) { AllocationsLeft = Count; }
  void AllowAllAllocations() { AllocationsLeft = static_cast<std::size_t>(-1); }

private:
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer);
  static VOID EFIAPI CopyMem(VOID *Destination, VOID *Source, UINTN Length);
  static VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value);

  static PoolOnlyPlatform *Active;

  EFI_SYSTEM_TABLE System{};
  EFI_BOOT_SERVICES Boot{};
  EFI_RUNTIME_SERVICES Runtime{};
  int Image = 0;
  std::map<void *, std::size_t> Blocks;
  std::size_t BadFreeCount = 0;
  std::size_t AllocationsLeft = static_cast<std::size_t>(-1);
};

} // namespace hostdxe::testing
