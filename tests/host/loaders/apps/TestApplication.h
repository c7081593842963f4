// SPDX-License-Identifier: MIT
//
// What the small UEFI test applications share: text on the console, and a
// status number in hexadecimal for the messages that say what went wrong.
// They are built as real PE32+ applications, as an OS loader is, and run on
// the host's boot and runtime services with --run-loaders.
#pragma once

#include "uefi/Protocol/SimpleTextIo.h"
#include "uefi/Uefi.h"

inline void Print(EFI_SYSTEM_TABLE *System, const CHAR16 *Text) {
  System->ConOut->OutputString(System->ConOut, const_cast<CHAR16 *>(Text));
}

// Prints Label and Value as 16 hexadecimal digits.
inline void PrintHex(EFI_SYSTEM_TABLE *System, const CHAR16 *Label, UINT64 Value) {
  CHAR16 Digits[20];
  for (int Index = 0; Index < 16; ++Index) {
    const UINT64 Nibble = (Value >> (60 - 4 * Index)) & 0xF;
    Digits[Index] = static_cast<CHAR16>(Nibble < 10 ? u'0' + Nibble : u'a' + Nibble - 10);
  }
  Digits[16] = u'\r';
  Digits[17] = u'\n';
  Digits[18] = 0;
  Print(System, Label);
  Print(System, Digits);
}
