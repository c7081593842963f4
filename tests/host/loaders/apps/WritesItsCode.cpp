// SPDX-License-Identifier: MIT
//
// Writes over its own code: the code section is executable, so it is not
// writable.
#include "tests/host/loaders/apps/TestApplication.h"

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
  Print(System, u"write test: writing over my code\r\n");
  *reinterpret_cast<volatile UINT8 *>(reinterpret_cast<UINTN>(&EfiMain)) = 0xC3;
  return EFI_SUCCESS;
}
