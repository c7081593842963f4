// SPDX-License-Identifier: MIT
//
// A boot-service driver whose entry loads a global descriptor table, an
// instruction of no form the access layer has: the boot ends with a report
// naming the driver, not with a crash.
#include "uefi/Uefi.h"

namespace {
struct __attribute__((packed)) TableRegister {
  UINT16 Limit;
  UINT64 Base;
} Table{0xFFF, 0};
} // namespace

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
  __asm__ volatile("lgdt %0" : : "m"(Table));
  return EFI_SUCCESS;
}
