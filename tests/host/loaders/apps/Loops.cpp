// SPDX-License-Identifier: MIT
//
// Never returns and never calls the firmware again.
#include "tests/host/loaders/apps/TestApplication.h"

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
  Print(System, u"loop test: looping\r\n");
  for (volatile UINT64 Count = 0;; Count = Count + 1) {
  }
}
