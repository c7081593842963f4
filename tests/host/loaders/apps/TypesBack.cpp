// SPDX-License-Identifier: MIT
//
// Waits for keys on the system's ConIn and says each one back ("key: x"):
// 'r' resets the machine, Enter returns EFI_SUCCESS; a wait that fails
// returns its status. A loader's menu in miniature.
#include "tests/host/loaders/apps/TestApplication.h"

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = System->ConIn;
  if (In == nullptr) {
    Print(System, u"types back: no ConIn\r\n");
    return EFI_NOT_FOUND;
  }
  Print(System, u"types back: press a key\r\n");
  for (;;) {
    UINTN Index = 0;
    EFI_STATUS Status = System->BootServices->WaitForEvent(1, &In->WaitForKey, &Index);
    if (Status != EFI_SUCCESS) {
      PrintHex(System, u"types back: the wait failed: ", Status);
      return Status;
    }
    EFI_INPUT_KEY Key{};
    if (In->ReadKeyStroke(In, &Key) != EFI_SUCCESS) {
      continue;
    }
    CHAR16 Line[] = u"key: ?\r\n";
    Line[5] = Key.UnicodeChar >= u' ' ? Key.UnicodeChar : u'#';
    Print(System, Line);
    if (Key.UnicodeChar == u'r') {
      System->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    }
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      return EFI_SUCCESS;
    }
  }
}
