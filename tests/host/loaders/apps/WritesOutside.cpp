// SPDX-License-Identifier: MIT
//
// Writes to an address no memory map entry names (above the machine's
// memory, below its device windows), then into its own code.
#include "tests/host/loaders/apps/TestApplication.h"

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
  Print(System, u"write test: writing outside memory\r\n");
  *reinterpret_cast<volatile UINT64 *>(0xB0000000) = 0x5A5A5A5A;
  return EFI_SUCCESS;
}
