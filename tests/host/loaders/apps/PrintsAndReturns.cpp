// SPDX-License-Identifier: MIT
//
// Prints a line on the console and one on the first serial port, stores a
// variable, then returns EFI_ABORTED: a loader that gives control back to
// the firmware.
#include "tests/host/loaders/apps/TestApplication.h"

namespace {

void SerialWrite(const char *Text) {
  for (; *Text != 0; ++Text) {
    __asm__ volatile("outb %b0, %w1" : : "a"(*Text), "Nd"(static_cast<UINT16>(0x3F8)));
  }
}

} // namespace

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
  Print(System, u"test application: hello from the loader\r\n");
  // A loader changes the store as an OS does: through SetVariable.
  EFI_GUID Vendor = {0x6E6F6E65, 0x0042, 0x4000, {0x80, 0x00, 0x6C, 0x6F, 0x61, 0x64, 0x65, 0x72}};
  char Ran[] = "ran";
  System->RuntimeServices->SetVariable(const_cast<CHAR16 *>(u"LoaderWasHere"), &Vendor,
                                       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                           EFI_VARIABLE_RUNTIME_ACCESS,
                                       3, Ran);
  SerialWrite("test application: hello from the serial port\r\n");
  return EFI_ABORTED;
}
