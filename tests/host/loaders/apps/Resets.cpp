// SPDX-License-Identifier: MIT
//
// Resets the machine warm with a status of its own: the next boot follows.
#include "tests/host/loaders/apps/TestApplication.h"

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
  Print(System, u"reset test: resetting\r\n");
  System->RuntimeServices->ResetSystem(EfiResetWarm, EFI_WARN_RESET_REQUIRED, 0, nullptr);
  return EFI_LOAD_ERROR; // ResetSystem does not return
}
