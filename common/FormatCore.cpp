// SPDX-License-Identifier: MIT
//
// The formatting engine. One pass over the format: plain characters are
// copied (with line ends normalised to CR LF), each conversion is parsed into
// flags, width, precision and size, then rendered through a few emitters that
// know the output width and the capacity. Once the buffer is full the rest of
// the text is dropped, so the result is always a cut, terminated string.
#include "common/Format.h"
#include "common/String.h"
#include "uefi/Time.h"

// FormatCore measures the format, then alternates between copying plain characters and handing
// conversions to ParseConversion and PutConversion. Both take arguments from one shared reader, so
// their order of consumption must match the order in the format. Output funnels through
// PutCharacter, which alone stores text and advances the length, while FormatCore adds the
// terminator. GUIDs, times and unlisted status codes call FormatCore again on a small stack
// buffer; those inner formats hold only numeric conversions, so the recursion stops one level
// down.
#define FLAG_LEFT_JUSTIFY 0x01U
#define FLAG_SIGN         0x02U
#define FLAG_BLANK        0x04U
#define FLAG_COMMA        0x08U
#define FLAG_ZERO_PAD     0x10U
#define FLAG_PRECISION    0x20U
#define FLAG_LONG         0x40U

// %g, %t and %r render into a scratch buffer with an 8-bit format first.
#define SCRATCH_LENGTH 38

namespace {

// When writing, Length never exceeds Limit, and the buffer holds Limit + 1 characters, which
// leaves room for the terminator. When counting, Buffer and Limit are not used.
struct OUTPUT {
  VOID *Buffer;
  UINTN Limit;  // characters that may be written before the terminator
  UINTN Length; // characters written (or, counting, produced)
  BOOLEAN Unicode;
  BOOLEAN CountOnly;
};

struct ARGUMENT_READER {
  FORMAT_ARGUMENTS Arguments;
  UINTN Next;
};

// Precision means something only when FLAG_PRECISION is set, which keeps an explicit precision of
// 0 apart from none at all.
struct CONVERSION {
  UINT32 Flags;
  UINTN Width;
  UINTN Precision;
};

BOOLEAN OutputFull(const OUTPUT *Output) {
  // Counting is never full, so the loops that test this run to their end and the whole length is
  // measured.
  return !Output->CountOnly && Output->Length >= Output->Limit;
}

VOID PutCharacter(OUTPUT *Output, CHAR16 Character) {
  if (Output->CountOnly) {
    Output->Length++;
    return;
  }
  if (Output->Length >= Output->Limit) {
    return;
  }
  if (Output->Unicode) {
    ((CHAR16 *)Output->Buffer)[Output->Length] = Character;
  } else {
    ((CHAR8 *)Output->Buffer)[Output->Length] = (CHAR8)(Character & 0xFF);
  }
  Output->Length++;
}

VOID PutRepeated(OUTPUT *Output, CHAR16 Character, UINTN Count) {
  for (UINTN Index = 0; Index < Count && !OutputFull(Output); Index++) {
    PutCharacter(Output, Character);
  }
}

UINT64 NextArgument(ARGUMENT_READER *Reader) {
  UINTN Index = Reader->Next;
  // Next stops at Count, so once the arguments run out each further read gives 0, which the
  // string, GUID and time conversions show as their null text.
  if (Index < Reader->Arguments.Count) {
    Reader->Next++;
    return Reader->Arguments.Slots[Index];
  }
  return 0;
}

// Widths and precisions are capped at the longest text the engine can write,
// which keeps every padding loop bounded without changing any written text.
UINTN CapLength(UINT64 Value) {
  return Value > STRING_MAX_LENGTH ? STRING_MAX_LENGTH : Value;
}

// A string argument: UCS-2 or 8-bit characters, Length of them.
struct TEXT {
  const VOID *Characters;
  UINTN Length;
  BOOLEAN Wide;
};

TEXT MakeText(const VOID *Characters, BOOLEAN Wide, const CONVERSION *Conversion) {
  // The precision becomes the limit of the length scan, so "%.3s" takes at most three characters
  // of "abcdef", and a string without a terminator can be printed by giving its length as the
  // precision.
  UINTN Max = (Conversion->Flags & FLAG_PRECISION) != 0 ? Conversion->Precision : STRING_MAX_LENGTH;
  UINTN Length = Wide ? StrLenBounded((const CHAR16 *)Characters, Max)
                      : AsciiStrLenBounded((const CHAR8 *)Characters, Max);
  return TEXT{Characters, Length, Wide};
}

// Strings, characters and the scratch texts: padded with blanks to the width.
VOID PutText(OUTPUT *Output, TEXT Text, const CONVERSION *Conversion) {
  // A width of 8 with a text of 5 gives 3 blanks; a text longer than the width is not cut, since
  // only the precision shortens it.
  UINTN Padding = Conversion->Width > Text.Length ? Conversion->Width - Text.Length : 0;
  BOOLEAN Left = (Conversion->Flags & FLAG_LEFT_JUSTIFY) != 0;
  if (!Left) {
    PutRepeated(Output, u' ', Padding);
  }
  for (UINTN Index = 0; Index < Text.Length && !OutputFull(Output); Index++) {
    // The cast through UINT8 prevents sign extension: the byte 0xE9 becomes 0x00E9, not 0xFFE9.
    PutCharacter(Output, Text.Wide ? ((const CHAR16 *)Text.Characters)[Index]
                                   : (CHAR16)(UINT8)((const CHAR8 *)Text.Characters)[Index]);
  }
  if (Left) {
    PutRepeated(Output, u' ', Padding);
  }
}

VOID PutAsciiText(OUTPUT *Output, const CHAR8 *Text, const CONVERSION *Conversion) {
  PutText(Output, MakeText(Text, FALSE, Conversion), Conversion);
}

// Numbers: [blanks] [sign] [zero padding] [precision zeros and digits, grouped
// by three with "," when asked] [blanks when left-justified].
VOID PutNumber(OUTPUT *Output, UINT64 Magnitude, BOOLEAN Negative, UINT32 Radix,
               const CONVERSION *Conversion) {
  static const CHAR8 Digits[] = "0123456789ABCDEF";
  // Digits are produced lowest first. A 64-bit value needs at most 20 decimal or 16 hexadecimal
  // digits, so 24 places suffice for the two radixes used here; a smaller radix such as 2 would
  // overrun them.
  CHAR8 Reversed[24];
  UINTN DigitCount = 0;
  UINT32 Flags = Conversion->Flags;
  // Zero normally prints as one "0", thanks to the do-while loop, but zero with an explicit
  // precision of 0 prints no digits.
  if (Magnitude != 0 || (Flags & FLAG_PRECISION) == 0 || Conversion->Precision != 0) {
    do {
      Reversed[DigitCount++] = Digits[Magnitude % Radix];
      Magnitude /= Radix;
    } while (Magnitude != 0);
  }

  CHAR16 Sign = 0;
  if (Negative) {
    Sign = u'-';
  } else if ((Flags & FLAG_SIGN) != 0) {
    Sign = u'+';
  } else if ((Flags & FLAG_BLANK) != 0) {
    Sign = u' ';
  }

  UINTN PrecisionZeros = 0;
  if ((Flags & FLAG_PRECISION) != 0 && Conversion->Precision > DigitCount) {
    PrecisionZeros = Conversion->Precision - DigitCount;
  }
  UINTN TotalDigits = PrecisionZeros + DigitCount;
  BOOLEAN Group = (Flags & FLAG_COMMA) != 0 && Radix == 10;
  // Seven digits need (7 - 1) / 3 = 2 commas and three digits need none. The test for zero digits
  // keeps the unsigned subtraction from wrapping.
  UINTN Commas = Group && TotalDigits > 0 ? (TotalDigits - 1) / 3 : 0;
  UINTN Length = (Sign != 0 ? 1 : 0) + TotalDigits + Commas;
  UINTN Padding = Conversion->Width > Length ? Conversion->Width - Length : 0;

  BOOLEAN Left = (Flags & FLAG_LEFT_JUSTIFY) != 0;
  // Zero padding gives way to a precision, left justification or grouping, and the padding then
  // consists of blanks.
  BOOLEAN ZeroPad =
      (Flags & FLAG_ZERO_PAD) != 0 && (Flags & FLAG_PRECISION) == 0 && !Left && !Group;
  if (!Left && !ZeroPad) {
    PutRepeated(Output, u' ', Padding);
  }
  // The sign comes after blank padding but before zero padding, so -42 gives "  -42" with "%5d"
  // and "-0042" with "%05d".
  if (Sign != 0) {
    PutCharacter(Output, Sign);
  }
  if (ZeroPad) {
    PutRepeated(Output, u'0', Padding);
  }
  for (UINTN Index = 0; Index < TotalDigits && !OutputFull(Output); Index++) {
    // A comma goes wherever a multiple of three digits remains: 1234567 gets one at Index 1 with
    // six left and one at Index 4 with three left.
    if (Group && Index > 0 && (TotalDigits - Index) % 3 == 0) {
      PutCharacter(Output, u',');
    }
    // For 42 with precision 5, Index 0 to 2 print zeros, then Index 3 reads Reversed[1], the "4",
    // and Index 4 reads Reversed[0], the "2".
    PutCharacter(Output, Index < PrecisionZeros ? u'0' : (CHAR16)Reversed[TotalDigits - 1 - Index]);
  }
  if (Left) {
    PutRepeated(Output, u' ', Padding);
  }
}

// The number argument of d, u, x and X: 32 bits unless l or L was given,
// sign-extended for d and zero-extended otherwise.
UINT64 NumberArgument(ARGUMENT_READER *Reader, UINT32 Flags, BOOLEAN Signed) {
  UINT64 Slot = NextArgument(Reader);
  if ((Flags & FLAG_LONG) != 0) {
    return Slot;
  }
  // The upper half of the slot is discarded first. A slot whose low half is 0xFFFFFFFF therefore
  // gives -1 for d and 4294967295 for the others.
  return Signed ? (UINT64)(INT64)(INT32)(UINT32)Slot : (UINT64)(UINT32)Slot;
}

VOID PutSignedDecimal(OUTPUT *Output, UINT64 Value, const CONVERSION *Conversion) {
  BOOLEAN Negative = (INT64)Value < 0;
  // Unsigned negation also handles the most negative value.
  PutNumber(Output, Negative ? (UINT64)0 - Value : Value, Negative, 10, Conversion);
}

// Indexed by the status value itself, so the order must follow the UEFI warning codes, with
// success at 0.
const CHAR8 *const mWarningText[] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
};

// Indexed by the error code minus one.
const CHAR8 *const mErrorText[] = {
    "Load Error",           "Invalid Parameter",  "Unsupported",
    "Bad Buffer Size",      "Buffer Too Small",   "Not Ready",
    "Device Error",         "Write Protected",    "Out of Resources",
    "Volume Corrupt",       "Volume Full",        "No Media",
    "Media changed",        "Not Found",          "Access Denied",
    "No Response",          "No mapping",         "Time out",
    "Not started",          "Already started",    "Aborted",
    "ICMP Error",           "TFTP Error",         "Protocol Error",
    "Incompatible Version", "Security Violation", "CRC Error",
    "End of Media",         "Reserved (29)",      "Reserved (30)",
    "End of File",          "Invalid Language",   "Compromised Data",
};

const CHAR8 *KnownStatusText(EFI_STATUS Status) {
  if (Status < ARRAY_COUNT(mWarningText)) {
    return mWarningText[Status];
  }
  if (EFI_ERROR(Status)) {
    EFI_STATUS Code = Status & ~EFI_ERROR_BIT;
    // Code 0 is excluded because the index would wrap below the table. EFI_NOT_FOUND has code 14
    // and so reads entry 13, "Not Found".
    if (Code >= 1 && Code <= ARRAY_COUNT(mErrorText)) {
      return mErrorText[Code - 1];
    }
  }
  return NULL;
}

// Renders an 8-bit format into the scratch buffer.
UINTN FormatScratch(CHAR8 *Scratch, const CHAR8 *Format, const UINT64 *Slots, UINTN Count) {
  // The longest text rendered here is a GUID with 36 characters, which fits in the 37 that the
  // scratch buffer holds besides its terminator. A longer inner format would be cut silently.
  return FormatCore(Scratch, SCRATCH_LENGTH, 0, Format, FORMAT_ARGUMENTS{Slots, Count});
}

VOID PutGuid(OUTPUT *Output, const EFI_GUID *Guid, const CONVERSION *Conversion) {
  if (Guid == NULL) {
    PutAsciiText(Output, "<null guid>", Conversion);
    return;
  }
  // Each field is widened into its own slot, as FormatCore expects. The bytes of Data4 are printed
  // in memory order, two before the last dash and six after it.
  const UINT64 Slots[] = {Guid->Data1,    Guid->Data2,    Guid->Data3,    Guid->Data4[0],
                          Guid->Data4[1], Guid->Data4[2], Guid->Data4[3], Guid->Data4[4],
                          Guid->Data4[5], Guid->Data4[6], Guid->Data4[7]};
  CHAR8 Scratch[SCRATCH_LENGTH];
  FormatScratch(Scratch, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Slots,
                ARRAY_COUNT(Slots));
  // The caller's width and precision apply to the finished text, not to its parts, so "%.8g"
  // prints just the first eight characters.
  PutAsciiText(Output, Scratch, Conversion);
}

VOID PutTime(OUTPUT *Output, const EFI_TIME *Time, const CONVERSION *Conversion) {
  if (Time == NULL) {
    PutAsciiText(Output, "<null time>", Conversion);
    return;
  }
  const UINT64 Slots[] = {Time->Month, Time->Day, Time->Year, Time->Hour, Time->Minute};
  CHAR8 Scratch[SCRATCH_LENGTH];
  FormatScratch(Scratch, "%02d/%02d/%04d  %02d:%02d", Slots, ARRAY_COUNT(Slots));
  PutAsciiText(Output, Scratch, Conversion);
}

VOID PutStatus(OUTPUT *Output, EFI_STATUS Status, const CONVERSION *Conversion) {
  const CHAR8 *Known = KnownStatusText(Status);
  if (Known != NULL) {
    PutAsciiText(Output, Known, Conversion);
    return;
  }
  // A status without a text is shown by its low 32 bits as eight hexadecimal digits, so 9 prints
  // as "00000009".
  const UINT64 Slots[] = {(UINT32)Status};
  CHAR8 Scratch[SCRATCH_LENGTH];
  FormatScratch(Scratch, "%08X", Slots, ARRAY_COUNT(Slots));
  PutAsciiText(Output, Scratch, Conversion);
}

VOID PutString(OUTPUT *Output, UINT64 Slot, BOOLEAN Wide, const CONVERSION *Conversion) {
  const VOID *String = (const VOID *)(UINTN)Slot;
  if (String == NULL) {
    PutAsciiText(Output, "<null string>", Conversion);
    return;
  }
  PutText(Output, MakeText(String, Wide, Conversion), Conversion);
}

// Reads the format's characters, UCS-2 or 8-bit; positions at or past the
// measured length read as the terminator.
struct FORMAT_READER {
  const VOID *Format;
  UINTN Length;
  BOOLEAN Wide;
};

CHAR16 FormatCharacter(const FORMAT_READER *Reader, UINTN Index) {
  // Reading past the end gives 0, which lets the parsers look ahead without bounds checks of their
  // own.
  if (Index >= Reader->Length) {
    return 0;
  }
  return Reader->Wide ? ((const CHAR16 *)Reader->Format)[Index]
                      : (CHAR16)(UINT8)((const CHAR8 *)Reader->Format)[Index];
}

BOOLEAN IsDigit(CHAR16 Character) {
  return Character >= u'0' && Character <= u'9';
}

// Digits of a width or precision, saturating instead of overflowing.
UINTN ReadCount(const FORMAT_READER *Reader, UINTN *Index) {
  // Without any digits the result is 0 and *Index does not move, which is how a missing width is
  // read.
  UINT64 Value = 0;
  for (CHAR16 Character = FormatCharacter(Reader, *Index); IsDigit(Character);
       Character = FormatCharacter(Reader, ++*Index)) {
    Value = Value * 10 + (Character - u'0');
    if (Value > STRING_MAX_LENGTH) {
      // Resetting to one above the maximum keeps the next multiplication by ten small however many
      // digits follow, while CapLength still sees a value over the limit.
      Value = STRING_MAX_LENGTH + 1;
    }
  }
  return CapLength(Value);
}

// Parses flags, width, precision and the size marker after "%". *Index moves
// to the conversion letter.
CONVERSION ParseConversion(const FORMAT_READER *Reader, UINTN *Index, ARGUMENT_READER *Arguments) {
  CONVERSION Conversion = {0, 0, 0};
  // Flags may come in any order and may repeat. A leading 0 is taken here, so "%08x" means zero
  // padding and width 8, while the 1 in "%10d" ends the loop and the width reads as 10.
  for (;; ++*Index) {
    CHAR16 Character = FormatCharacter(Reader, *Index);
    if (Character == u'-') {
      Conversion.Flags |= FLAG_LEFT_JUSTIFY;
    } else if (Character == u'+') {
      Conversion.Flags |= FLAG_SIGN;
    } else if (Character == u' ') {
      Conversion.Flags |= FLAG_BLANK;
    } else if (Character == u',') {
      Conversion.Flags |= FLAG_COMMA;
    } else if (Character == u'0') {
      Conversion.Flags |= FLAG_ZERO_PAD;
    } else {
      break;
    }
  }
  if (FormatCharacter(Reader, *Index) == u'*') {
    // A "*" consumes a slot at once, so the arguments must be passed as width, precision and then
    // value.
    Conversion.Width = CapLength(NextArgument(Arguments));
    ++*Index;
  } else {
    Conversion.Width = ReadCount(Reader, Index);
  }
  if (FormatCharacter(Reader, *Index) == u'.') {
    // The flag is set before any digit is read, so "%.d" means precision 0.
    Conversion.Flags |= FLAG_PRECISION;
    ++*Index;
    if (FormatCharacter(Reader, *Index) == u'*') {
      Conversion.Precision = CapLength(NextArgument(Arguments));
      ++*Index;
    } else {
      Conversion.Precision = ReadCount(Reader, Index);
    }
  }
  CHAR16 Size = FormatCharacter(Reader, *Index);
  // One marker is consumed at most, so in "%lld" the second l would be taken as the conversion
  // letter.
  if (Size == u'l' || Size == u'L') {
    Conversion.Flags |= FLAG_LONG;
    ++*Index;
  }
  return Conversion;
}

VOID PutConversion(OUTPUT *Output, CHAR16 Letter, CONVERSION *Conversion,
                   ARGUMENT_READER *Arguments) {
  switch (Letter) {
  case u'd':
    PutSignedDecimal(Output, NumberArgument(Arguments, Conversion->Flags, TRUE), Conversion);
    break;
  case u'u':
    // An unsigned value has no sign to show, so "+" and the space flag are dropped before they
    // reach PutNumber.
    Conversion->Flags &= ~(FLAG_SIGN | FLAG_BLANK);
    PutNumber(Output, NumberArgument(Arguments, Conversion->Flags, FALSE), FALSE, 10, Conversion);
    break;
  case u'X':
    // The capital form turns on zero padding by itself: "%8X" of 0x2A prints "0000002A", where
    // "%8x" pads with blanks.
    Conversion->Flags |= FLAG_ZERO_PAD;
    [[fallthrough]];
  case u'x':
    PutNumber(Output, NumberArgument(Arguments, Conversion->Flags, FALSE), FALSE, 16, Conversion);
    break;
  case u'p':
    Conversion->Flags = (Conversion->Flags & ~(FLAG_SIGN | FLAG_BLANK)) | FLAG_ZERO_PAD;
    // The slot is read directly, bypassing NumberArgument, because a pointer needs all 64 bits
    // even without the l marker.
    PutNumber(Output, NextArgument(Arguments), FALSE, 16, Conversion);
    break;
  case u's':
  case u'S':
    PutString(Output, NextArgument(Arguments), TRUE, Conversion);
    break;
  case u'a':
    PutString(Output, NextArgument(Arguments), FALSE, Conversion);
    break;
  case u'c': {
    CHAR16 Character = (CHAR16)NextArgument(Arguments);
    // Building TEXT directly skips the length scan, so a character of value 0 is still output and
    // a precision has no effect. Text points at the local variable, which outlives the call.
    PutText(Output, TEXT{&Character, 1, TRUE}, Conversion);
    break;
  }
  case u'g':
    PutGuid(Output, (const EFI_GUID *)(UINTN)NextArgument(Arguments), Conversion);
    break;
  case u't':
    PutTime(Output, (const EFI_TIME *)(UINTN)NextArgument(Arguments), Conversion);
    break;
  case u'r':
    PutStatus(Output, (EFI_STATUS)NextArgument(Arguments), Conversion);
    break;
  default:
    // "%%" and unknown letters print themselves.
    PutCharacter(Output, Letter);
    break;
  }
}

} // namespace

UINTN FormatCore(OUT VOID *Buffer, IN UINTN Capacity, IN UINT32 Mode, IN const VOID *Format,
                 IN FORMAT_ARGUMENTS Arguments) {
  BOOLEAN CountOnly = (Mode & FORMAT_COUNT_ONLY) != 0;
  if (Format == NULL || Capacity > STRING_MAX_LENGTH) {
    return 0;
  }
  if (!CountOnly && (Buffer == NULL || Capacity == 0)) {
    return 0;
  }
  FORMAT_READER Reader = {Format, 0, (Mode & FORMAT_FORMAT_UNICODE) != 0};
  // Scanning one character beyond the maximum tells a format of exactly the maximum length from
  // one that is too long.
  Reader.Length = Reader.Wide ? StrLenBounded((const CHAR16 *)Format, STRING_MAX_LENGTH + 1)
                              : AsciiStrLenBounded((const CHAR8 *)Format, STRING_MAX_LENGTH + 1);
  if (Reader.Length > STRING_MAX_LENGTH) {
    return 0;
  }
  if (Arguments.Slots == NULL) {
    Arguments.Count = 0;
  }

  // One place is held back for the terminator: a capacity of 4 gives a limit of 3. Counting uses 0
  // instead, since its capacity may be 0 and the subtraction would wrap.
  OUTPUT Output = {Buffer, CountOnly ? 0 : Capacity - 1, 0, (Mode & FORMAT_OUTPUT_UNICODE) != 0,
                   CountOnly};
  ARGUMENT_READER ArgumentReader = {Arguments, 0};
  UINTN Index = 0;
  // Once the buffer is full the loop ends, so the remaining conversions are not parsed and their
  // arguments are not read.
  while (Index < Reader.Length && !OutputFull(&Output)) {
    CHAR16 Character = FormatCharacter(&Reader, Index);
    if (Character == u'\n' || Character == u'\r') {
      // "\n", "\n\r" and "\r\n" all become CR LF; a lone "\r" stays as it is.
      CHAR16 Partner = Character == u'\n' ? u'\r' : u'\n';
      BOOLEAN Paired = FormatCharacter(&Reader, Index + 1) == Partner;
      PutCharacter(&Output, u'\r');
      if (Character == u'\n' || Paired) {
        PutCharacter(&Output, u'\n');
      }
      // A pair is skipped as a unit so its second half does not start another line end; "\n\n" is
      // not a pair and gives two line ends.
      Index += Paired ? 2 : 1;
      continue;
    }
    if (Character != u'%') {
      PutCharacter(&Output, Character);
      Index++;
      continue;
    }
    Index++;
    CONVERSION Conversion = ParseConversion(&Reader, &Index, &ArgumentReader);
    CHAR16 Letter = FormatCharacter(&Reader, Index);
    // A format that ends inside a conversion prints nothing for it, so "50%" comes out as "50".
    if (Letter == 0) {
      break;
    }
    PutConversion(&Output, Letter, &Conversion, &ArgumentReader);
    Index++;
  }

  // Length is at most Capacity - 1 here, so the terminator falls inside the buffer. Counting must
  // skip this, since Buffer may be NULL.
  if (!CountOnly) {
    if (Output.Unicode) {
      ((CHAR16 *)Buffer)[Output.Length] = 0;
    } else {
      ((CHAR8 *)Buffer)[Output.Length] = 0;
    }
  }
  return Output.Length;
}
