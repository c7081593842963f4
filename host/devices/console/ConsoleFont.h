// SPDX-License-Identifier: MIT
//
// The bitmap font the graphics consoles draw text with: a PC screen font
// (PSF version 1 or 2, gzip-compressed or not, as the console fonts of
// Debian's console-setup packages are) with its Unicode table. Every glyph
// is Width x Height pixels, one bit a pixel, rows padded to whole bytes.
// Characters the font has no glyph for are drawn with the font's
// replacement character, or its question mark.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace hostdxe::console {

class ConsoleFontError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class ConsoleFont {
public:
  // Throws ConsoleFontError naming Source (a file name) and what is wrong:
  // not a PSF font, glyphs or table running past the end, a glyph size that
  // does not match the width and height.
  static ConsoleFont Parse(std::span<const std::uint8_t> Bytes, const std::string &Source);
  // Reads and parses a font file; throws ConsoleFontError naming the file.
  static ConsoleFont Load(const std::filesystem::path &File);

  unsigned Width() const { return GlyphWidth; }
  unsigned Height() const { return GlyphHeight; }
  // The glyph of Character: Height rows of (Width + 7) / 8 bytes, the
  // leftmost pixel in the top bit of each row's first byte.
  std::span<const std::uint8_t> Glyph(char32_t Character) const;
  bool HasGlyph(char32_t Character) const { return Index.contains(Character); }

private:
  ConsoleFont() = default;
  unsigned GlyphWidth = 0;
  unsigned GlyphHeight = 0;
  std::size_t GlyphSize = 0;
  std::vector<std::uint8_t> Glyphs;
  std::map<char32_t, std::size_t> Index;
  std::size_t Fallback = 0;
};

// The platform's console font: the file the build names
// (HOSTDXE_CONSOLE_FONT), read once per process on first use. Null, with
// the reason in *Why when given, when it cannot be read.
const ConsoleFont *PlatformConsoleFont(std::string *Why = nullptr);
std::filesystem::path PlatformConsoleFontFile();

} // namespace hostdxe::console
