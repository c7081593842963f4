// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "host/core/GuidText.h"
#include "host/core/Ucs2Text.h"
#include "uefi/Uefi.h"

namespace hostdxe {
namespace {

// Checks the conversions between UTF-8, UCS-2 and GUID text, above all what they refuse. UCS-2 has
// one 16-bit unit per character, so surrogates and characters above U+FFFF have no form in it. The
// strict conversions return an empty optional, while the display conversion substitutes a
// character.
TEST(TextConversionTest, Utf8ToUcs2RefusesWhatHasNoUcs2Form) {
  const struct {
    const char *What;
    std::string Utf8;
    bool Valid;
  } Cases[] = {
      {"ASCII", "Boot0001", true},
      {"two and three bytes", "\xc3\xa9\xe2\x82\xac", true},
      {"overlong slash", "a\xc0\xaf", false},
      {"overlong three-byte", "\xe0\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"four-byte character", "\xf0\x9f\x98\x80", false},
      {"lone continuation", "\x80", false},
      {"cut off", "\xe2\x82", false},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Utf8ToUcs2(Case.Utf8).has_value(), Case.Valid) << Case.What;
  }
  EXPECT_EQ(*Utf8ToUcs2("\xc3\xa9\xe2\x82\xac"), u"\u00e9\u20ac");
  EXPECT_EQ(*Ucs2ToUtf8(u"\u00e9\u20ac"), "\xc3\xa9\xe2\x82\xac");
  EXPECT_FALSE(Ucs2ToUtf8(u"\xdc00"));
  // The lone surrogate becomes U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(Ucs2ToDisplay(u"a\xdc00"), "a\xef\xbf\xbd");
}

TEST(TextConversionTest, GuidsRoundTripInRegistryForm) {
  const EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  EXPECT_EQ(FormatGuid(Global), "8be4df61-93ca-11d2-aa0d-00e098032b8c");
  EXPECT_TRUE(ParseGuid("8BE4DF61-93CA-11D2-AA0D-00E098032B8C") == Global);
  // One digit short, then a wrong separator, then a character that is not hexadecimal.
  EXPECT_FALSE(ParseGuid("8be4df61-93ca-11d2-aa0d-00e098032b8"));
  EXPECT_FALSE(ParseGuid("8be4df61x93ca-11d2-aa0d-00e098032b8c"));
  EXPECT_FALSE(ParseGuid("8be4df61-93ca-11d2-aa0d-00e098032b8g"));
}

} // namespace
} // namespace hostdxe
