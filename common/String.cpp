// SPDX-License-Identifier: MIT
#include "common/String.h"

// Helpers for UCS-2 and ASCII strings, hexadecimal text and raw bytes, which keep no state and
// allocate nothing. Copying, decimal parsing and upcasing measure their string with the two length
// routines first, so the loops that follow have a known end. The routines that return a status
// check their arguments before they write any output.
UINTN StrLenBounded(IN const CHAR16 *String OPTIONAL, IN UINTN Max) {
  if (String == NULL) {
    return 0;
  }
  UINTN Length = 0;
  // Max is compared first, so the character at index Max is not read and a field without a
  // terminator can be measured.
  while (Length < Max && String[Length] != 0) {
    Length++;
  }
  return Length;
}

UINTN AsciiStrLenBounded(IN const CHAR8 *String OPTIONAL, IN UINTN Max) {
  if (String == NULL) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < Max && String[Length] != 0) {
    Length++;
  }
  return Length;
}

// The areas are half-open, so areas that only touch do not overlap: 0x100-0x110 and 0x110-0x120
// give FALSE.
static BOOLEAN AreasOverlap(const VOID *A, UINTN ASize, const VOID *B, UINTN BSize) {
  UINTN AStart = (UINTN)A;
  UINTN BStart = (UINTN)B;
  return AStart < BStart + BSize && BStart < AStart + ASize;
}

EFI_STATUS StrCopyBounded(OUT CHAR16 *Dest, IN UINTN DestMax, IN const CHAR16 *Source,
                          IN UINTN Count) {
  if (Dest == NULL || Source == NULL || DestMax == 0 || DestMax > STRING_MAX_LENGTH ||
      Count > STRING_MAX_LENGTH) {
    return EFI_INVALID_PARAMETER;
  }
  // Reading at most DestMax characters is enough both to copy and to learn
  // whether the source would fill the destination without room for the
  // terminator.
  UINTN Length = StrLenBounded(Source, Count < DestMax ? Count : DestMax);
  // With DestMax 4 and Count 10, "abcd" measures 4 and is refused, while "abc" measures 3 and
  // leaves the last place for the terminator. A Count below DestMax cuts the text instead.
  if (Count >= DestMax && Length == DestMax) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // The whole destination counts here, not just the part that will be written.
  if (AreasOverlap(Dest, DestMax * sizeof(CHAR16), Source, (Length + 1) * sizeof(CHAR16))) {
    return EFI_ACCESS_DENIED;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    Dest[Index] = Source[Index];
  }
  Dest[Length] = 0;
  return EFI_SUCCESS;
}

EFI_STATUS AsciiDecimalToU64(IN const CHAR8 *String, OUT UINT64 *Value) {
  // Measuring one character past the limit tells a string of exactly STRING_MAX_LENGTH from a
  // longer one.
  if (String == NULL || Value == NULL ||
      AsciiStrLenBounded(String, STRING_MAX_LENGTH + 1) > STRING_MAX_LENGTH) {
    return EFI_INVALID_PARAMETER;
  }
  while (*String == ' ' || *String == '\t') {
    String++;
  }
  while (*String == '0') {
    String++;
  }
  UINT64 Result = 0;
  for (; *String >= '0' && *String <= '9'; String++) {
    UINT64 Digit = (UINT64)(*String - '0');
    // Tested before the multiplication, which could wrap. After 1844674407370955161 a digit 5
    // still fits (the limit is that same number), but a digit 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (Result > (~(UINT64)0 - Digit) / 10) {
      *Value = ~(UINT64)0;
      return EFI_UNSUPPORTED;
    }
    Result = Result * 10 + Digit;
  }
  *Value = Result;
  return EFI_SUCCESS;
}

// The value of a hexadecimal digit of either case, or -1.
static INTN HexDigitValue(CHAR8 Character) {
  if (Character >= '0' && Character <= '9') {
    return Character - '0';
  }
  if (Character >= 'a' && Character <= 'f') {
    return Character - 'a' + 10;
  }
  if (Character >= 'A' && Character <= 'F') {
    return Character - 'A' + 10;
  }
  return -1;
}

EFI_STATUS AsciiHexToBytes(IN const CHAR8 *Hex, IN UINTN HexLength, OUT UINT8 *Out,
                           IN UINTN OutLength) {
  if (Hex == NULL || Out == NULL || HexLength % 2 != 0 || HexLength > STRING_MAX_LENGTH) {
    return EFI_INVALID_PARAMETER;
  }
  if (OutLength < HexLength / 2) {
    return EFI_BUFFER_TOO_SMALL;
  }
  for (UINTN Index = 0; Index < HexLength; Index++) {
    if (HexDigitValue(Hex[Index]) < 0) {
      return EFI_UNSUPPORTED;
    }
  }
  for (UINTN Index = 0; Index < HexLength / 2; Index++) {
    // "3F" gives (3 << 4) | 15 = 0x3F. The loop above has already refused every character for
    // which HexDigitValue returns -1.
    Out[Index] = (UINT8)((HexDigitValue(Hex[2 * Index]) << 4) | HexDigitValue(Hex[2 * Index + 1]));
  }
  return EFI_SUCCESS;
}

VOID StrUpcaseAscii(IN OUT CHAR16 *String OPTIONAL) {
  // NULL measures as 0, so the loop does not run for it.
  UINTN Length = StrLenBounded(String, STRING_MAX_LENGTH);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (String[Index] >= u'a' && String[Index] <= u'z') {
      String[Index] = (CHAR16)(String[Index] - u'a' + u'A');
    }
  }
}

INTN MemCompare(IN const VOID *A, IN const VOID *B, IN UINTN Length) {
  const UINT8 *Left = (const UINT8 *)A;
  const UINT8 *Right = (const UINT8 *)B;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      // Both bytes are widened before the subtraction, so 0x01 against 0xFF gives -254 rather than
      // a wrapped byte.
      return (INTN)Left[Index] - (INTN)Right[Index];
    }
  }
  return 0;
}
