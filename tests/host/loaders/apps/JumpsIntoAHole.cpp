// SPDX-License-Identifier: MIT
//
// Calls code at 0xB0000, in the video area below 1 MiB, where the machine
// has no memory.
#include "tests/host/loaders/apps/TestApplication.h"

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
  Print(System, u"jump test: calling code where there is no memory\r\n");
  using Function = EFI_STATUS (*)();
  return reinterpret_cast<Function>(0xB0000)();
}
