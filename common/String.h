// SPDX-License-Identifier: MIT
//
// Bounded string and byte helpers. Every routine that takes a string stops at
// STRING_MAX_LENGTH characters, so an unterminated string can never make it
// read without end.
#pragma once

#include "uefi/Uefi.h"

// The longest UCS-2 or ASCII string the library accepts, in characters.
#define STRING_MAX_LENGTH 1000000U

// Characters before the terminator; 0 for NULL, Max 0 or an empty string; Max
// when no terminator lies within the first Max characters.
UINTN StrLenBounded(IN const CHAR16 *String OPTIONAL, IN UINTN Max);
// The same for 8-bit strings.
UINTN AsciiStrLenBounded(IN const CHAR8 *String OPTIONAL, IN UINTN Max);

// Copies at most Count characters of Source and a terminator into Dest, which
// holds DestMax characters.
//   EFI_SUCCESS            copied and terminated.
//   EFI_INVALID_PARAMETER  Dest or Source is NULL, DestMax is 0, or DestMax or
//                          Count exceeds STRING_MAX_LENGTH.
//   EFI_BUFFER_TOO_SMALL   Count >= DestMax and Source has at least DestMax
//                          characters (Dest is left untouched).
//   EFI_ACCESS_DENIED      Dest overlaps the characters read from Source.
EFI_STATUS StrCopyBounded(OUT CHAR16 *Dest, IN UINTN DestMax, IN const CHAR16 *Source,
                          IN UINTN Count);

// Reads a decimal number after any blanks, tabs and leading zeros; reading
// stops at the first character that is not a digit.
//   EFI_SUCCESS            *Value holds the number (0 when there are no digits).
//   EFI_INVALID_PARAMETER  String or Value is NULL, or String is longer than
//                          STRING_MAX_LENGTH.
//   EFI_UNSUPPORTED        the number does not fit in 64 bits; *Value is all ones.
EFI_STATUS AsciiDecimalToU64(IN const CHAR8 *String, OUT UINT64 *Value);

// Turns HexLength hexadecimal digits (either case, high nibble first) into
// HexLength / 2 bytes at Out. Out is written only when every check passes.
//   EFI_SUCCESS            converted.
//   EFI_INVALID_PARAMETER  Hex or Out is NULL, HexLength is odd or exceeds
//                          STRING_MAX_LENGTH.
//   EFI_BUFFER_TOO_SMALL   OutLength < HexLength / 2.
//   EFI_UNSUPPORTED        a character is not a hexadecimal digit.
EFI_STATUS AsciiHexToBytes(IN const CHAR8 *Hex, IN UINTN HexLength, OUT UINT8 *Out,
                           IN UINTN OutLength);

// Turns a-z into A-Z in place; other characters are unchanged. NULL is ignored.
VOID StrUpcaseAscii(IN OUT CHAR16 *String OPTIONAL);

// The difference of the first mismatching bytes (A's minus B's), 0 when the
// Length bytes are equal.
INTN MemCompare(IN const VOID *A, IN const VOID *B, IN UINTN Length);
