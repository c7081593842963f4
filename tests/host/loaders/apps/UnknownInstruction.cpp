// SPDX-License-Identifier: MIT
//
// Loads an interrupt descriptor table: a privileged instruction the host
// has no answer for.
#include "tests/host/loaders/apps/TestApplication.h"

namespace {
struct __attribute__((packed)) TableRegister {
  UINT16 Limit;
  UINT64 Base;
} Table{0xFFF, 0};
} // namespace

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
  Print(System, u"instruction test: loading an IDT\r\n");
  __asm__ volatile("lidt %0" : : "m"(Table));
  return EFI_SUCCESS;
}
