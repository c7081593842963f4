// SPDX-License-Identifier: MIT
//
// PC screen fonts as the consoles read them: both versions with their
// Unicode tables, the replacement glyph for characters a font lacks, and a
// clear refusal, naming the file, of bytes that are not a whole font.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/devices/console/ConsoleFont.h"

namespace {

using hostdxe::console::ConsoleFont;
using hostdxe::console::ConsoleFontError;

void Put32(std::vector<std::uint8_t> &Bytes, std::uint32_t Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Bytes.push_back(static_cast<std::uint8_t>(Value >> Shift));
  }
}

// A PSF2 font of 8x2 glyphs: glyph 0 draws '?', glyph 1 draws 'A' and
// U+00C0 (and a sequence that is not a character of its own), glyph 2 the
// box-drawing line U+2502.
std::vector<std::uint8_t> Psf2Font() {
  std::vector<std::uint8_t> Bytes = {0x72, 0xB5, 0x4A, 0x86};
  for (std::uint32_t Field : {0u, 32u, 1u, 3u, 2u, 2u, 8u}) {
    Put32(Bytes, Field);
  }
  Bytes.insert(Bytes.end(), {0x3C, 0x18, 0x81, 0x42, 0x10, 0x10});
  Bytes.insert(Bytes.end(),
               {'?', 0xFF, 'A', 0xC3, 0x80, 0xFE, 'A', 0xCC, 0x80, 0xFF, 0xE2, 0x94, 0x82, 0xFF});
  return Bytes;
}

TEST(ConsoleFont, Psf2GlyphsAreFoundThroughTheUnicodeTable) {
  const ConsoleFont Font = ConsoleFont::Parse(Psf2Font(), "test.psf");
  EXPECT_EQ(Font.Width(), 8u);
  EXPECT_EQ(Font.Height(), 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(Font.Glyph(U'A').begin(), Font.Glyph(U'A').end()),
            (std::vector<std::uint8_t>{0x81, 0x42}));
  EXPECT_EQ(Font.Glyph(U'\u00C0')[0], 0x81);
  EXPECT_EQ(Font.Glyph(U'\u2502')[0], 0x10);
  // A character the font lacks is drawn with its question mark.
  EXPECT_FALSE(Font.HasGlyph(U'\u0300'));
  EXPECT_EQ(Font.Glyph(U'z')[0], 0x3C);
}

TEST(ConsoleFont, Psf1GlyphsAreFoundThroughTheUnicodeTable) {
  std::vector<std::uint8_t> Bytes = {0x36, 0x04, 0x02, 1};
  Bytes.resize(4 + 256, 0);
  Bytes[4 + 7] = 0xAA;
  for (int Glyph = 0; Glyph < 256; ++Glyph) {
    if (Glyph == 7) {
      Bytes.insert(Bytes.end(), {0x61, 0x00, 0x00, 0x25}); // 'a' and U+2500
    }
    Bytes.insert(Bytes.end(), {0xFF, 0xFF});
  }
  const ConsoleFont Font = ConsoleFont::Parse(Bytes, "test.psf");
  EXPECT_EQ(Font.Height(), 1u);
  EXPECT_EQ(Font.Glyph(U'a')[0], 0xAA);
  EXPECT_EQ(Font.Glyph(U'\u2500')[0], 0xAA);
}

TEST(ConsoleFont, BytesThatAreNotAWholeFontAreRefusedNamingTheFile) {
  struct Case {
    const char *What;
    std::vector<std::uint8_t> Bytes;
    const char *Message;
  };
  std::vector<std::uint8_t> CutGlyphs = Psf2Font();
  CutGlyphs.resize(32 + 5);
  std::vector<std::uint8_t> WrongSize = Psf2Font();
  WrongSize[20] = 3;
  std::vector<std::uint8_t> HugeCount = Psf2Font();
  std::fill(HugeCount.begin() + 16, HugeCount.begin() + 20, 0xFF);
  std::vector<std::uint8_t> BadTable = Psf2Font();
  BadTable[32 + 6 + 4] = 'A'; // U+00C0's lead byte followed by no continuation byte
  const Case Cases[] = {
      {"no magic", {'B', 'D', 'F'}, "not a PC screen font"},
      {"a cut PSF2 header", {0x72, 0xB5, 0x4A, 0x86, 0}, "header is cut short"},
      {"glyphs past the end", CutGlyphs, "run past the end"},
      {"a glyph size that does not fit the glyph", WrongSize, "cannot take 3 bytes"},
      {"a glyph count that wraps the size", HugeCount, "run past the end"},
      {"malformed UTF-8 in the table", BadTable, "malformed UTF-8 in the Unicode table of glyph 1"},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.What);
    try {
      ConsoleFont::Parse(Each.Bytes, "bad.psf");
      ADD_FAILURE() << "accepted";
    } catch (const ConsoleFontError &Error) {
      const std::string Message = Error.what();
      EXPECT_TRUE(Message.starts_with("bad.psf: ")) << Message;
      EXPECT_NE(Message.find(Each.Message), std::string::npos) << Message;
    }
  }
}

} // namespace
