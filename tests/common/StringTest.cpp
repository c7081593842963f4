// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "common/String.h"

namespace {

// Checks the bounded string, number parsing, hex and compare helpers without any platform setup,
// as these tests need no allocation or module globals. Tables of cases hold the input, the
// expected status and the expected output, and outputs are filled with marker values beforehand so
// that a missing or unwanted write shows up. Buffers without a terminator are sized exactly to the
// bound, so reading past it would leave the vector.
TEST(StringTest, BoundedLengthsStopAtTheTerminatorOrTheBound) {
  EXPECT_EQ(StrLenBounded(NULL, 10), 0u);
  EXPECT_EQ(StrLenBounded(u"abc", 0), 0u);
  EXPECT_EQ(StrLenBounded(u"", 10), 0u);
  EXPECT_EQ(StrLenBounded(u"abc", 10), 3u);
  EXPECT_EQ(AsciiStrLenBounded(NULL, 10), 0u);
  EXPECT_EQ(AsciiStrLenBounded("abcdef", 4), 4u);

  // No terminator at all: only the first Max characters are read.
  std::vector<CHAR16> Wide(5, u'x');
  EXPECT_EQ(StrLenBounded(Wide.data(), Wide.size()), 5u);
  std::vector<CHAR8> Narrow(5, 'x');
  EXPECT_EQ(AsciiStrLenBounded(Narrow.data(), Narrow.size()), 5u);
}

// DestMax counts the terminator while Count does not: "abcd" into 4 characters needs 5 and is
// refused with Count 4, but Count 3 copies "abc" and its terminator. DestMax 0 and sizes of
// 1000001 are invalid.
TEST(StringTest, StrCopyBoundedCopiesWithinTheDestination) {
  const struct {
    const CHAR16 *Source;
    UINTN DestMax;
    UINTN Count;
    EFI_STATUS Status;
    std::u16string_view Copied;
  } Cases[] = {
      {u"abcd", 4, 4, EFI_BUFFER_TOO_SMALL, u"####"},
      {u"abcd", 4, 10, EFI_BUFFER_TOO_SMALL, u"####"},
      {u"abc", 4, 4, EFI_SUCCESS, u"abc"},
      {u"abcd", 4, 3, EFI_SUCCESS, u"abc"},
      {u"abcdef", 8, 2, EFI_SUCCESS, u"ab"},
      {u"", 1, 5, EFI_SUCCESS, u""},
      {u"abc", 0, 1, EFI_INVALID_PARAMETER, u"####"},
      {u"abc", 1000001, 1, EFI_INVALID_PARAMETER, u"####"},
      {u"abc", 4, 1000001, EFI_INVALID_PARAMETER, u"####"},
      {NULL, 4, 1, EFI_INVALID_PARAMETER, u"####"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << "DestMax " << Case.DestMax << " Count " << Case.Count);
    CHAR16 Dest[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    EXPECT_EQ(StrCopyBounded(Dest, Case.DestMax, Case.Source, Case.Count), Case.Status);
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(std::u16string_view(Dest), Case.Copied);
    } else {
      // After an error nothing is terminated, so the first four characters are compared by length
      // and must still be the filler.
      EXPECT_EQ(std::u16string_view(Dest, 4), Case.Copied);
    }
  }
  EXPECT_EQ(StrCopyBounded(NULL, 4, u"a", 1), EFI_INVALID_PARAMETER);
}

TEST(StringTest, StrCopyBoundedRefusesOverlapsAndUnterminatedSources) {
  CHAR16 Buffer[16] = u"abcdefgh";
  // The destination covers characters 2 to 9 and the source 0 to 4, so they share 2 to 4. The next
  // call overlaps the other way round.
  EXPECT_EQ(StrCopyBounded(Buffer + 2, 8, Buffer, 5), EFI_ACCESS_DENIED);
  EXPECT_EQ(StrCopyBounded(Buffer, 8, Buffer + 2, 4), EFI_ACCESS_DENIED);
  EXPECT_EQ(std::u16string_view(Buffer), u"abcdefgh");
  // Characters 9 to 15 lie clear of the source, and six characters plus the terminator fill the
  // seven exactly.
  EXPECT_EQ(StrCopyBounded(Buffer + 9, 7, Buffer, 6), EFI_SUCCESS);
  EXPECT_EQ(std::u16string_view(Buffer + 9), u"abcdef");

  // A source without a terminator is read no further than the destination.
  std::vector<CHAR16> Unterminated(4, u'z');
  CHAR16 Dest[4];
  EXPECT_EQ(StrCopyBounded(Dest, 4, Unterminated.data(), 100), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(StrCopyBounded(Dest, 4, Unterminated.data(), 3), EFI_SUCCESS);
  EXPECT_EQ(std::u16string_view(Dest), u"zzz");
}

// Parsing skips leading blanks and zeros and stops at the first non-digit, so "-5" gives 0 with
// success. The largest value is 2^64 - 1; one more is EFI_UNSUPPORTED and the result is set to all
// ones.
TEST(StringTest, AsciiDecimalToU64) {
  const struct {
    const CHAR8 *Text;
    EFI_STATUS Status;
    UINT64 Value;
  } Cases[] = {
      {"0", EFI_SUCCESS, 0},
      {"42", EFI_SUCCESS, 42},
      {" \t 0007x", EFI_SUCCESS, 7},
      {"000000000000000000000000018446744073709551615", EFI_SUCCESS, ~0ULL},
      {"18446744073709551616", EFI_UNSUPPORTED, ~0ULL},
      {"99999999999999999999", EFI_UNSUPPORTED, ~0ULL},
      {"", EFI_SUCCESS, 0},
      {"abc", EFI_SUCCESS, 0},
      {"-5", EFI_SUCCESS, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Text);
    // A value that no case expects, so a result of 0 has to be written by the call.
    UINT64 Value = 12345;
    EXPECT_EQ(AsciiDecimalToU64(Case.Text, &Value), Case.Status);
    EXPECT_EQ(Value, Case.Value);
  }
  UINT64 Value = 0;
  EXPECT_EQ(AsciiDecimalToU64(NULL, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiDecimalToU64("1", NULL), EFI_INVALID_PARAMETER);

  // The status separates this from overflow: too many characters is an invalid parameter, although
  // the number would not fit either.
  std::vector<CHAR8> Long(1000001, '1');
  Long.push_back(0);
  EXPECT_EQ(AsciiDecimalToU64(Long.data(), &Value), EFI_INVALID_PARAMETER);
  // Zeros cannot overflow, so only the length limit can end this parse.
  std::vector<CHAR8> Unterminated(1000001, '0');
  EXPECT_EQ(AsciiDecimalToU64(Unterminated.data(), &Value), EFI_INVALID_PARAMETER);
}

TEST(StringTest, AsciiHexToBytes) {
  // The fourth byte is a guard: six digits fill three bytes and must leave it at 0xEE.
  UINT8 Out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(AsciiHexToBytes("0aF19c", 6, Out, 3), EFI_SUCCESS);
  EXPECT_EQ(Out[0], 0x0A);
  EXPECT_EQ(Out[1], 0xF1);
  EXPECT_EQ(Out[2], 0x9C);
  EXPECT_EQ(Out[3], 0xEE);

  // 1000002 is even, so that row is refused for its size and not for an odd digit count.
  const struct {
    const CHAR8 *Hex;
    UINTN HexLength;
    UINTN OutLength;
    EFI_STATUS Status;
  } Errors[] = {
      {"abc", 3, 4, EFI_INVALID_PARAMETER},   {"ab", 1000002, 4, EFI_INVALID_PARAMETER},
      {"abcdef", 6, 2, EFI_BUFFER_TOO_SMALL}, {"12g4", 4, 4, EFI_UNSUPPORTED},
      {"12 4", 4, 4, EFI_UNSUPPORTED},        {NULL, 2, 4, EFI_INVALID_PARAMETER},
  };
  for (const auto &Case : Errors) {
    SCOPED_TRACE(Case.HexLength);
    UINT8 Untouched[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(AsciiHexToBytes(Case.Hex, Case.HexLength, Untouched, Case.OutLength), Case.Status);
    // In "12g4" the first pair is valid, so this byte would be 0x12 if output began before the
    // whole text was checked.
    EXPECT_EQ(Untouched[0], 0xEE);
  }
  EXPECT_EQ(AsciiHexToBytes("ab", 2, NULL, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiHexToBytes("", 0, Out, 0), EFI_SUCCESS);
}

TEST(StringTest, UpcaseAndCompare) {
  // Only a to z change; the accented letter must come through as it is.
  CHAR16 Text[] = u"abc-XYZ_\u00e9z";
  StrUpcaseAscii(Text);
  EXPECT_EQ(std::u16string_view(Text), u"ABC-XYZ_\u00e9Z");
  StrUpcaseAscii(NULL);

  EXPECT_EQ(MemCompare("abc", "abc", 3), 0);
  EXPECT_EQ(MemCompare("abd", "abc", 3), 1);
  // Bytes compare as unsigned, giving 1 - 255 = -254; signed bytes would give 1 - (-1) = 2.
  EXPECT_EQ(MemCompare("\x01", "\xff", 1), 1 - 255);
  EXPECT_EQ(MemCompare("abc", "xyz", 0), 0);
}

} // namespace
