// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/Format.h"
#include "uefi/Time.h"

namespace {

// Checks the text formatter on two levels. The case table feeds FormatCore with ready-made 64-bit
// argument slots and compares the results across format widths, output widths and count-only mode.
// The other tests cover truncation and refused input, and the front ends that build the slots from
// typed C++ arguments. Pointers travel in the same slots as integers, which is why the table
// converts them to numbers first.
UINT64 Slot(const void *Pointer) {
  return reinterpret_cast<UINTN>(Pointer);
}

// Widens char by char without decoding, so it suits the plain ASCII formats of the table.
std::u16string Widen(std::string_view Text) {
  return std::u16string(Text.begin(), Text.end());
}

// "%s" and "%S" read 16-bit text while "%a" reads 8-bit text, whatever the width of the output.
// The table therefore needs a sample of each width.
const CHAR16 WideAbcdef[] = u"ABCDEF";
const CHAR8 NarrowHello[] = "hello";
const EFI_GUID SampleGuid =
    EFI_GUID_VALUE(0x8BE4DF61, 0x93CA, 0x11D2, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C);
// The fields start with year, month, day, hour, minute and second. "%t" prints them as 12/04/2026
// 09:05 and leaves out the 30 seconds.
const EFI_TIME SampleTime = {2026, 12, 4, 9, 5, 30, 0, 0, 0, 0, 0};

// One expected text serves all modes, so it has to be ASCII and, with its terminator, fit the
// 96-character buffers of the test. Arguments may hold fewer slots than the format reads; the rest
// read as 0.
struct FormatCase {
  const char *Format;
  std::vector<UINT64> Arguments;
  const char *Expected;
};

// Each case is run in every mode: 8-bit and UCS-2 format, 8-bit and UCS-2
// output, and count-only.
const FormatCase Cases[] = {
    {"plain text", {}, "plain text"},
    {"Boot%04X", {0x1A}, "Boot001A"},
    // Widths, justification, zero padding and signs.
    {"[%5d]", {42}, "[   42]"},
    {"[%-5d]", {42}, "[42   ]"},
    {"[%05d]", {static_cast<UINT64>(-42)}, "[-0042]"},
    {"[%-05d]", {42}, "[42   ]"},
    {"[%+d|%+d]", {5, static_cast<UINT64>(-5)}, "[+5|-5]"},
    {"[% d|%+ d]", {5, 5}, "[ 5|+5]"},
    {"[%*d]", {6, 42}, "[    42]"},
    {"[%.5d]", {42}, "[00042]"},
    {"[%8.3d]", {7}, "[     007]"},
    {"[%08.3d]", {7}, "[     007]"},
    {"[%.0d|%.0x]", {0, 0}, "[|]"},
    {"[%.*d]", {4, 3}, "[0003]"},
    // Grouping by three, which disables zero padding.
    {"%,d", {1234567}, "1,234,567"},
    {"%,d", {static_cast<UINT64>(-1234567)}, "-1,234,567"},
    {"[%0,10d]", {1234567}, "[ 1,234,567]"},
    {"%,d|%,d", {999, 1000}, "999|1,000"},
    {"%,x", {0x123456}, "123456"},
    // Argument sizes: 32 bits unless l or L.
    {"%d", {0xFFFFFFFF}, "-1"},
    {"%ld", {0xFFFFFFFF}, "4294967295"},
    {"%u", {0xFFFFFFFF}, "4294967295"},
    {"%+u", {7}, "7"},
    {"%ld", {0x8000000000000000}, "-9223372036854775808"},
    {"%Lu", {0xFFFFFFFFFFFFFFFF}, "18446744073709551615"},
    {"%x", {255}, "FF"},
    {"%x", {0xFFFFFFFF}, "FFFFFFFF"},
    {"%x", {0x1000000FF}, "FF"},
    {"%lx", {0x123456789ABCDEF0}, "123456789ABCDEF0"},
    {"[%4X|%-4X|%X]", {0xA, 0xA, 0xA}, "[000A|A   |A]"},
    {"%p|%+p", {0x123456789, 0x10}, "123456789|10"},
    {"%016p", {0xABC}, "0000000000000ABC"},
    // Strings and characters.
    {"%s", {Slot(WideAbcdef)}, "ABCDEF"},
    {"%S", {Slot(WideAbcdef)}, "ABCDEF"},
    {"%.3s", {Slot(WideAbcdef)}, "ABC"},
    {"%.*s", {2, Slot(WideAbcdef)}, "AB"},
    {"[%8a|%-7a]", {Slot(NarrowHello), Slot(NarrowHello)}, "[   hello|hello  ]"},
    {"%s|%a", {0, 0}, "<null string>|<null string>"},
    {"[%c%3c]", {'x', 'y'}, "[x  y]"},
    // GUIDs, times and statuses.
    {"%g", {Slot(&SampleGuid)}, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
    {"%g", {0}, "<null guid>"},
    {"%t", {Slot(&SampleTime)}, "12/04/2026  09:05"},
    {"%t", {0}, "<null time>"},
    {"%r", {EFI_SUCCESS}, "Success"},
    {"%r", {EFI_WARN_BUFFER_TOO_SMALL}, "Warning Buffer Too Small"},
    {"%r", {EFI_WARN_STALE_DATA}, "Warning Stale Data"},
    {"%r", {EFI_LOAD_ERROR}, "Load Error"},
    {"%r", {EFI_NOT_FOUND}, "Not Found"},
    {"%r", {EFI_ENCODE_ERROR(29)}, "Reserved (29)"},
    {"%r", {EFI_COMPROMISED_DATA}, "Compromised Data"},
    {"%r", {EFI_ENCODE_ERROR(100)}, "00000064"},
    {"%r", {EFI_WARN_FILE_SYSTEM}, "00000006"},
    {"%r", {EFI_NOT_AVAILABLE_YET}, "20000000"},
    {"[%12r]", {EFI_NOT_FOUND}, "[   Not Found]"},
    // Literal percent, unknown letters, and a format that ends after "%".
    {"100%% %q", {}, "100% q"},
    {"abc%", {}, "abc"},
    {"abc%-08", {}, "abc"},
    // Reading past the last argument gives 0.
    {"%d %d %s", {5}, "5 0 <null string>"},
    // Line ends.
    {"a\nb", {}, "a\r\nb"},
    {"a\n\rb", {}, "a\r\nb"},
    {"a\r\nb", {}, "a\r\nb"},
    {"a\rb", {}, "a\rb"},
    {"\n\n", {}, "\r\n\r\n"},
    {"\r\n\r", {}, "\r\n\r"},
};

// Keeps the low byte of each character and goes by the given length, so the caller checks the
// terminator separately.
std::string Narrow(const CHAR16 *Text, std::size_t Length) {
  std::string Result;
  for (std::size_t Index = 0; Index < Length; Index++) {
    Result.push_back(static_cast<char>(Text[Index]));
  }
  return Result;
}

TEST(FormatCoreTest, EveryConversionInEveryMode) {
  for (const FormatCase &Case : Cases) {
    SCOPED_TRACE(Case.Format);
    // The same object is passed to every call for a case, so a call must not leave arguments
    // consumed for the next one.
    FORMAT_ARGUMENTS Arguments{Case.Arguments.data(), Case.Arguments.size()};
    std::u16string WideFormat = Widen(Case.Format);
    std::size_t ExpectedLength = std::strlen(Case.Expected);

    CHAR8 Narrow8[96];
    // The length returned does not include the terminator.
    EXPECT_EQ(FormatCore(Narrow8, sizeof(Narrow8), 0, Case.Format, Arguments), ExpectedLength);
    EXPECT_STREQ(Narrow8, Case.Expected);

    CHAR8 FromWide8[96];
    EXPECT_EQ(FormatCore(FromWide8, sizeof(FromWide8), FORMAT_FORMAT_UNICODE, WideFormat.c_str(),
                         Arguments),
              ExpectedLength);
    EXPECT_STREQ(FromWide8, Case.Expected);

    for (UINT32 Mode : {FORMAT_OUTPUT_UNICODE | FORMAT_FORMAT_UNICODE, FORMAT_OUTPUT_UNICODE}) {
      CHAR16 Wide[96];
      const VOID *Format = (Mode & FORMAT_FORMAT_UNICODE) != 0
                               ? static_cast<const VOID *>(WideFormat.c_str())
                               : static_cast<const VOID *>(Case.Format);
      // FormatCore takes its capacity in characters, hence ARRAY_COUNT. FormatUnicode, used
      // further down, takes bytes.
      UINTN Length = FormatCore(Wide, ARRAY_COUNT(Wide), Mode, Format, Arguments);
      EXPECT_EQ(Length, ExpectedLength) << "mode " << Mode;
      EXPECT_EQ(Narrow(Wide, Length), Case.Expected) << "mode " << Mode;
      EXPECT_EQ(Wide[Length], 0) << "mode " << Mode;
    }

    // Counting needs neither a buffer nor a capacity, yet has to give the same length as real
    // output.
    EXPECT_EQ(FormatCore(NULL, 0, FORMAT_COUNT_ONLY, Case.Format, Arguments), ExpectedLength);
  }
}

TEST(FormatCoreTest, OutputIsCutAtTheCapacityAndAlwaysTerminated) {
  // Capacity in bytes, expected text; the buffer beyond the terminator must
  // stay untouched.
  const struct {
    // Two bytes per character, terminator included: 18 bytes hold 9 characters, so the 8 of
    // "Boot001A" just fit; 16 bytes cut it to 7, 10 bytes to 4, and 2 bytes leave room for the
    // terminator alone.
    UINTN BufferSize;
    std::u16string_view Expected;
  } Sizes[] = {{30, u"Boot001A"}, {18, u"Boot001A"}, {16, u"Boot001"}, {10, u"Boot"}, {2, u""}};
  for (const auto &Size : Sizes) {
    SCOPED_TRACE(Size.BufferSize);
    // Large enough that the character after the terminator can be read even for the full text,
    // where it is index 9.
    CHAR16 Buffer[20];
    std::fill(std::begin(Buffer), std::end(Buffer), u'#');
    UINTN Length = FormatUnicode(Buffer, Size.BufferSize, u"Boot%04X", 0x1A);
    EXPECT_EQ(Length, Size.Expected.size());
    EXPECT_EQ(std::u16string_view(Buffer, Length), Size.Expected);
    EXPECT_EQ(Buffer[Length], 0);
    EXPECT_EQ(Buffer[Length + 1], u'#');
  }

  // A line end cut in the middle keeps its first half.
  CHAR8 Narrow[3];
  // "\n" is written as "\r\n", so the full output has 3 characters. With one of the 3 bytes kept
  // for the terminator, the "\n" is dropped.
  EXPECT_EQ(FormatAscii(Narrow, sizeof(Narrow), "a\n"), 2u);
  EXPECT_STREQ(Narrow, "a\r");
  // A long padding and a long string are cut as well.
  EXPECT_EQ(FormatAscii(Narrow, sizeof(Narrow), "%1000000d", 1), 2u);
  EXPECT_STREQ(Narrow, "  ");
  EXPECT_EQ(FormatAscii(Narrow, sizeof(Narrow), "%s", u"wxyz"), 2u);
  EXPECT_STREQ(Narrow, "wx");
}

TEST(FormatCoreTest, RefusesMissingBuffersOversizedCapacitiesAndFormats) {
  CHAR16 Buffer[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(FormatUnicode(Buffer, 0, u"abc"), 0u);
  // One byte is half a character, so the capacity rounds down to 0 and not even a terminator may
  // be written.
  EXPECT_EQ(FormatUnicode(Buffer, 1, u"abc"), 0u); // less than one character
  EXPECT_EQ(Buffer[0], u'#');
  EXPECT_EQ(FormatUnicode(NULL, 8, u"abc"), 0u);
  EXPECT_EQ(FormatUnicode(Buffer, sizeof(Buffer), NULL), 0u);
  EXPECT_EQ(Buffer[0], u'#');
  // The limit lies between this call and the one two lines down: 1,000,001 is refused, 1,000,000
  // is accepted. Both figures exceed the real buffer, which works because "abc" and its terminator
  // fill exactly its 4 characters.
  EXPECT_EQ(FormatCore(Buffer, 1000001, FORMAT_OUTPUT_UNICODE, "abc", {}), 0u);
  EXPECT_EQ(Buffer[0], u'#');
  EXPECT_EQ(FormatCore(Buffer, 1000000, FORMAT_OUTPUT_UNICODE, "abc", {}), 3u);

  // A format without a terminator within 1,000,000 characters is refused
  // after reading exactly one character more than the limit.
  std::vector<CHAR8> Unterminated(1000001, 'A');
  CHAR8 Narrow[8] = "#";
  // Refused as a whole before any output, so the "#" survives; the result is not a truncated text.
  EXPECT_EQ(FormatCore(Narrow, sizeof(Narrow), 0, Unterminated.data(), {}), 0u);
  EXPECT_STREQ(Narrow, "#");
  // The terminator now sits at index 1,000,000, leaving exactly the permitted number of
  // characters.
  Unterminated.back() = 0;
  EXPECT_EQ(FormatCore(NULL, 0, FORMAT_COUNT_ONLY, Unterminated.data(), {}), 1000000u);
}

TEST(FormatFrontEndTest, ArgumentsAreWidenedByTheirOwnType) {
  CHAR8 Text[64];
  // An int of -1 is sign-extended to 64 bits, so "%ld" prints -1 for it. "%x" looks at 32 bits
  // only and prints eight digits, while "%lx" prints sixteen.
  FormatAscii(Text, sizeof(Text), "%d %x %ld %lx", -1, -1, -1, (INT64)-1);
  EXPECT_STREQ(Text, "-1 FFFFFFFF -1 FFFFFFFFFFFFFFFF");
  // Unsigned types are zero-extended: the same 32 bits give 4294967295 here, and a UINT8 of 0xFF
  // stays FF.
  FormatAscii(Text, sizeof(Text), "%ld %lx", 0xFFFFFFFFU, (UINT8)0xFF);
  EXPECT_STREQ(Text, "4294967295 FF");
  FormatAscii(Text, sizeof(Text), "%c%c|%s|%a", u'o', 'k', u"wide", "narrow");
  EXPECT_STREQ(Text, "ok|wide|narrow");
  // A null pointer becomes a slot of 0, which "%a" prints as a fixed text.
  FormatAscii(Text, sizeof(Text), "%r|%a", EFI_ACCESS_DENIED, nullptr);
  EXPECT_STREQ(Text, "Access Denied|<null string>");

  CHAR16 Wide[64];
  // 4 characters of "Boot", the dash and the 36 of the GUID make 41.
  EXPECT_EQ(FormatUnicode(Wide, sizeof(Wide), u"%s-%g", u"Boot", &SampleGuid), 41u);
  EXPECT_EQ(std::u16string_view(Wide), u"Boot-8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  // UCS-2 characters keep their full value in UCS-2 output and only their low
  // byte in 8-bit output.
  FormatUnicode(Wide, sizeof(Wide), u"%c\u00e9", (CHAR16)0x263A);
  EXPECT_EQ(std::u16string_view(Wide), u"\u263a\u00e9");
  // The low byte of 0x2641 is 0x41, the letter A.
  FormatAscii(Text, sizeof(Text), "%c", (CHAR16)0x2641);
  EXPECT_STREQ(Text, "A");
}

TEST(FormatFrontEndTest, CountOnlyGivesTheFullLength) {
  EXPECT_EQ(FormatUnicodeLength(u"Boot%04X", 0x1A), 8u);
  // 12 characters plus the 2 of the expanded line end.
  EXPECT_EQ(FormatUnicodeLength(u"%s\n", u"twelve chars"), 14u);
  EXPECT_EQ(FormatAsciiLength("%,d", 1234567), 9u);
  // A null format counts as empty, so the caller gets 0 and no error.
  EXPECT_EQ(FormatAsciiLength(NULL), 0u);
}

} // namespace
