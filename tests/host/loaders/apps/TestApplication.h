// SPDX-License-Identifier: MIT
//
// What the small UEFI test applications share: text on the console, and a
// status number in hexadecimal for the messages that say what went wrong.
// They are built as real PE32+ applications, as an OS loader is, and run on
// the host's boot and runtime services with --run-loaders.
#pragma once

#include "uefi/BootServices.h"
#include "uefi/Protocol/SimpleTextIo.h"
#include "uefi/Uefi.h"

// The system table's console, or the first text output found when the
// platform has not set one.
inline EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console(EFI_SYSTEM_TABLE *System) {
  if (System->ConOut != nullptr) {
    return System->ConOut;
  }
  EFI_GUID TextOutput = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
  VOID *Interface = nullptr;
  if (System->BootServices->LocateProtocol(&TextOutput, nullptr, &Interface) != EFI_SUCCESS) {
    return nullptr;
  }
  return static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(Interface);
}

inline void Print(EFI_SYSTEM_TABLE *System, const CHAR16 *Text) {
  if (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console(System)) {
    Out->OutputString(Out, const_cast<CHAR16 *>(Text));
  }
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
