// SPDX-License-Identifier: MIT
#include "host/devices/console/ConsoleFont.h"

#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#include <zlib.h>

#ifndef HOSTDXE_CONSOLE_FONT
#define HOSTDXE_CONSOLE_FONT "/usr/local/share/hostdxe/Uni2-VGA16.psf.gz"
#endif

namespace hostdxe::console {

namespace {

// A console font is a few kilobytes; anything far larger is not one.
constexpr std::size_t MaximumFileSize = 1u << 20;
// This limits the decompressed size, so a small gzip file cannot expand without bound.
constexpr std::size_t MaximumFontSize = 4u << 20;
constexpr unsigned MaximumGlyphSide = 64;

constexpr std::uint8_t Psf1Magic[] = {0x36, 0x04};
constexpr std::uint8_t Psf2Magic[] = {0x72, 0xB5, 0x4A, 0x86};
constexpr std::uint8_t Psf1Has512Glyphs = 0x01;
constexpr std::uint8_t Psf1HasTable = 0x02;
constexpr std::uint8_t Psf1HasSequences = 0x04;
constexpr std::uint32_t Psf2HasTable = 0x01;
constexpr std::uint16_t Psf1Separator = 0xFFFF;
constexpr std::uint16_t Psf1SequenceStart = 0xFFFE;
constexpr std::uint8_t Psf2Separator = 0xFF;
constexpr std::uint8_t Psf2SequenceStart = 0xFE;

// Reads a little-endian value whatever the host's byte order or the alignment. The caller makes
// sure that Offset + 3 is inside Bytes. The top byte is widened before its shift because a byte
// promotes to int, and 0x80 << 24 does not fit in one.
std::uint32_t Le32(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  return static_cast<std::uint32_t>(Bytes[Offset]) | Bytes[Offset + 1] << 8 |
         Bytes[Offset + 2] << 16 | static_cast<std::uint32_t>(Bytes[Offset + 3]) << 24;
}

bool StartsWith(std::span<const std::uint8_t> Bytes, std::span<const std::uint8_t> Magic) {
  return Bytes.size() >= Magic.size() && std::memcmp(Bytes.data(), Magic.data(), Magic.size()) == 0;
}

// One UTF-8 character of a PSF2 table entry; nullopt for a malformed one.
std::optional<char32_t> NextUtf8(std::span<const std::uint8_t> Bytes, std::size_t &At) {
  // At must be inside Bytes; it moves past the character only on success. E2 82 AC has length 3
  // and gives 0x2, then 0x2 << 6 | 0x02 = 0x82, then 0x82 << 6 | 0x2C = 0x20AC.
  const std::uint8_t Lead = Bytes[At];
  const std::size_t Length = Lead < 0x80           ? 1
                             : (Lead >> 5) == 0x6  ? 2
                             : (Lead >> 4) == 0xE  ? 3
                             : (Lead >> 3) == 0x1E ? 4
                                                   : 0;
  // A continuation byte, or F8h and above, cannot lead a character and has length 0; the second
  // test refuses a character cut off by the end of the data.
  if (Length == 0 || At + Length > Bytes.size()) {
    return std::nullopt;
  }
  char32_t Character = Length == 1   ? Lead
                       : Length == 2 ? Lead & 0x1F
                       : Length == 3 ? Lead & 0x0F
                                     : Lead & 0x07;
  for (std::size_t Next = 1; Next < Length; ++Next) {
    if ((Bytes[At + Next] & 0xC0) != 0x80) {
      return std::nullopt;
    }
    Character = Character << 6 | (Bytes[At + Next] & 0x3F);
  }
  At += Length;
  return Character;
}

std::vector<std::uint8_t> Inflate(std::span<const std::uint8_t> Compressed,
                                  const std::string &Source) {
  z_stream Stream{};
  // 32 + window bits: a gzip or zlib header, whichever it is.
  if (inflateInit2(&Stream, 32 + MAX_WBITS) != Z_OK) {
    throw ConsoleFontError(Source + ": cannot start decompressing");
  }
  // One byte more than the limit, so that output that is too large can be told from damaged data
  // below.
  std::vector<std::uint8_t> Out(MaximumFontSize + 1);
  Stream.next_in = const_cast<Bytef *>(Compressed.data());
  Stream.avail_in = static_cast<uInt>(Compressed.size());
  Stream.next_out = Out.data();
  Stream.avail_out = static_cast<uInt>(Out.size());
  const int Result = inflate(&Stream, Z_FINISH);
  const std::size_t Produced = Out.size() - Stream.avail_out;
  inflateEnd(&Stream);
  // Only the end of the stream counts as success: a full buffer without it means too much output,
  // less output means bad or truncated input.
  if (Result != Z_STREAM_END) {
    throw ConsoleFontError(Source + (Produced > MaximumFontSize
                                         ? ": larger than a console font can be"
                                         : ": the compressed data is damaged or cut short"));
  }
  Out.resize(Produced);
  return Out;
}

} // namespace

// Reads the header of either version into the same fields, checks them, copies the glyphs out of
// Bytes and then maps characters to glyph numbers. The checks must stay before the copy, as header
// values serve as offsets and as a divisor.
ConsoleFont ConsoleFont::Parse(std::span<const std::uint8_t> Bytes, const std::string &Source) {
  ConsoleFont Font;
  std::size_t GlyphCount = 0;
  std::size_t GlyphStart = 0;
  bool Psf2 = false;
  bool HasTable = false;
  if (StartsWith(Bytes, Psf2Magic)) {
    if (Bytes.size() < 32) {
      throw ConsoleFontError(Source + ": the PSF2 header is cut short");
    }
    Psf2 = true;
    GlyphStart = Le32(Bytes, 8);
    HasTable = (Le32(Bytes, 12) & Psf2HasTable) != 0;
    GlyphCount = Le32(Bytes, 16);
    Font.GlyphSize = Le32(Bytes, 20);
    Font.GlyphHeight = Le32(Bytes, 24);
    Font.GlyphWidth = Le32(Bytes, 28);
  } else if (StartsWith(Bytes, Psf1Magic)) {
    if (Bytes.size() < 4) {
      throw ConsoleFontError(Source + ": the PSF1 header is cut short");
    }
    const std::uint8_t Mode = Bytes[2];
    GlyphStart = 4;
    GlyphCount = (Mode & Psf1Has512Glyphs) != 0 ? 512 : 256;
    HasTable = (Mode & (Psf1HasTable | Psf1HasSequences)) != 0;
    // PSF1 stores one size byte: glyphs are 8 pixels wide, so a row is one byte and the height
    // equals the byte count.
    Font.GlyphSize = Bytes[3];
    Font.GlyphHeight = Bytes[3];
    Font.GlyphWidth = 8;
  } else {
    throw ConsoleFontError(Source + ": not a PC screen font (no PSF1 or PSF2 magic)");
  }
  // Rows are padded to whole bytes: 9 x 16 pixels need (9 + 7) / 8 * 16 = 32 bytes. Bounding the
  // sides first keeps the product small, and a match means that GlyphSize is not zero for the
  // division below.
  if (Font.GlyphWidth == 0 || Font.GlyphHeight == 0 || Font.GlyphWidth > MaximumGlyphSide ||
      Font.GlyphHeight > MaximumGlyphSide ||
      Font.GlyphSize != (Font.GlyphWidth + 7) / 8 * Font.GlyphHeight) {
    throw ConsoleFontError(Source + ": glyphs of " + std::to_string(Font.GlyphWidth) + "x" +
                           std::to_string(Font.GlyphHeight) + " pixels cannot take " +
                           std::to_string(Font.GlyphSize) + " bytes each");
  }
  // Dividing the room left, instead of multiplying the count, avoids overflow with a huge
  // GlyphCount. With 4096 bytes left and 16 bytes a glyph, 256 glyphs fit and 257 are refused.
  if (GlyphCount == 0 || GlyphStart > Bytes.size() ||
      GlyphCount > (Bytes.size() - GlyphStart) / Font.GlyphSize) {
    throw ConsoleFontError(Source + ": " + std::to_string(GlyphCount) +
                           " glyphs run past the end of the font");
  }
  const std::size_t GlyphEnd = GlyphStart + GlyphCount * Font.GlyphSize;
  Font.Glyphs.assign(Bytes.begin() + static_cast<std::ptrdiff_t>(GlyphStart),
                     Bytes.begin() + static_cast<std::ptrdiff_t>(GlyphEnd));

  if (!HasTable) {
    for (std::size_t Glyph = 0; Glyph < GlyphCount; ++Glyph) {
      Font.Index.emplace(static_cast<char32_t>(Glyph), Glyph);
    }
  } else if (Psf2) {
    // Per glyph: the characters it draws in UTF-8, then sequences (after
    // FEh) that this console never composes, up to FFh.
    std::size_t Glyph = 0;
    bool InSequence = false;
    for (std::size_t At = GlyphEnd; At < Bytes.size() && Glyph < GlyphCount;) {
      if (Bytes[At] == Psf2Separator) {
        ++Glyph;
        ++At;
        InSequence = false;
      } else if (Bytes[At] == Psf2SequenceStart) {
        ++At;
        InSequence = true;
      } else if (std::optional<char32_t> Character = NextUtf8(Bytes, At)) {
        if (!InSequence) {
          // emplace keeps the first entry, so a character listed for several glyphs stays with the
          // lowest one.
          Font.Index.emplace(*Character, Glyph);
        }
      } else {
        throw ConsoleFontError(Source + ": malformed UTF-8 in the Unicode table of glyph " +
                               std::to_string(Glyph));
      }
    }
  } else {
    std::size_t Glyph = 0;
    bool InSequence = false;
    // Entries are 16-bit little-endian units; a lone last byte is not read. The bound on Glyph
    // keeps the numbers in Index within the glyphs copied above.
    for (std::size_t At = GlyphEnd; At + 1 < Bytes.size() && Glyph < GlyphCount; At += 2) {
      const std::uint16_t Value = static_cast<std::uint16_t>(Bytes[At] | Bytes[At + 1] << 8);
      if (Value == Psf1Separator) {
        ++Glyph;
        InSequence = false;
      } else if (Value == Psf1SequenceStart) {
        InSequence = true;
      } else if (!InSequence) {
        Font.Index.emplace(Value, Glyph);
      }
    }
  }
  // U+FFFD is preferred to the question mark. A font with neither keeps Fallback at 0, its first
  // glyph, which exists because GlyphCount is not zero.
  for (char32_t Replacement : {U'\uFFFD', U'?'}) {
    if (auto Found = Font.Index.find(Replacement); Found != Font.Index.end()) {
      Font.Fallback = Found->second;
      break;
    }
  }
  return Font;
}

ConsoleFont ConsoleFont::Load(const std::filesystem::path &File) {
  const std::string Name = File.string();
  std::ifstream In(File, std::ios::binary);
  if (!In) {
    throw ConsoleFontError(Name + ": cannot be read");
  }
  std::vector<std::uint8_t> Bytes(MaximumFileSize + 1);
  In.read(reinterpret_cast<char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case; only badbit
  // means a read error.
  if (In.bad()) {
    throw ConsoleFontError(Name + ": cannot be read");
  }
  Bytes.resize(static_cast<std::size_t>(In.gcount()));
  if (Bytes.size() > MaximumFileSize) {
    throw ConsoleFontError(Name + ": larger than a console font can be");
  }
  constexpr std::uint8_t GzipMagic[] = {0x1F, 0x8B};
  if (StartsWith(Bytes, GzipMagic)) {
    Bytes = Inflate(Bytes, Name);
  }
  return Parse(Bytes, Name);
}

// The span points into Glyphs and is valid only as long as this font lives. With 16-byte glyphs,
// glyph 65 is bytes 1040 to 1055.
std::span<const std::uint8_t> ConsoleFont::Glyph(char32_t Character) const {
  const auto Found = Index.find(Character);
  const std::size_t Glyph = Found == Index.end() ? Fallback : Found->second;
  return std::span(Glyphs).subspan(Glyph * GlyphSize, GlyphSize);
}

std::filesystem::path PlatformConsoleFontFile() {
  return HOSTDXE_CONSOLE_FONT;
}

const ConsoleFont *PlatformConsoleFont(std::string *Why) {
  static std::once_flag Once;
  static std::optional<ConsoleFont> Font;
  static std::string Failure;
  // A ConsoleFontError is caught inside, so the call counts as done and a failed load is not tried
  // again; later calls report the kept Failure.
  std::call_once(Once, [] {
    try {
      Font = ConsoleFont::Load(PlatformConsoleFontFile());
    } catch (const ConsoleFontError &Error) {
      Failure = Error.what();
    }
  });
  if (!Font && Why != nullptr) {
    *Why = Failure;
  }
  return Font ? &*Font : nullptr;
}

} // namespace hostdxe::console
