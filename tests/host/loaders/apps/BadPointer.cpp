// SPDX-License-Identifier: MIT
//
// Asks for a variable into a buffer at an address where there is no
// memory: the service faults on the loader's pointer.
#include "tests/host/loaders/apps/TestApplication.h"

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
  Print(System, u"pointer test: reading BootOrder into nowhere\r\n");
  EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  UINTN Size = 4096;
  return System->RuntimeServices->GetVariable(const_cast<CHAR16 *>(u"BootOrder"), &Global, nullptr,
                                              &Size, reinterpret_cast<VOID *>(0xB0000000));
}
