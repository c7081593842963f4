// SPDX-License-Identifier: MIT
//
// Prints a line on the console and one on the first serial port, then
// returns EFI_ABORTED: a loader that gives control back to the firmware.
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
  SerialWrite("test application: hello from the serial port\r\n");
  return EFI_ABORTED;
}
