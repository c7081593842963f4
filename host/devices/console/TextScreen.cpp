// SPDX-License-Identifier: MIT
#include "host/devices/console/TextScreen.h"

#include <algorithm>
#include <cstring>

namespace hostdxe::console {

namespace {

// The sixteen colours of PC text mode, in attribute order (blue, green, red).
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL Palette[16] = {
    {0x00, 0x00, 0x00, 0}, {0xAA, 0x00, 0x00, 0}, {0x00, 0xAA, 0x00, 0}, {0xAA, 0xAA, 0x00, 0},
    {0x00, 0x00, 0xAA, 0}, {0xAA, 0x00, 0xAA, 0}, {0x00, 0x55, 0xAA, 0}, {0xAA, 0xAA, 0xAA, 0},
    {0x55, 0x55, 0x55, 0}, {0xFF, 0x55, 0x55, 0}, {0x55, 0xFF, 0x55, 0}, {0xFF, 0xFF, 0x55, 0},
    {0x55, 0x55, 0xFF, 0}, {0xFF, 0x55, 0xFF, 0}, {0x55, 0xFF, 0xFF, 0}, {0xFF, 0xFF, 0xFF, 0},
};

// The low four bits of the attribute pick one of all sixteen colours, so 0x1F draws in entry 15,
// white.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground(std::uint8_t Attribute) {
  return Palette[Attribute & 0x0F];
}
// Three bits are kept, so backgrounds come from the first eight entries and bit 7 has no effect:
// 0x9E gives 9 & 7 = 1, the same blue as 0x1E.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background(std::uint8_t Attribute) {
  return Palette[(Attribute >> 4) & 0x07];
}

} // namespace

TextScreen::TextScreen(const GraphicsOutput &Screen, const ConsoleFont &TextFont)
    : Display(Screen), Font(TextFont) {}

unsigned TextScreen::MaximumColumns() const {
  return Display.CurrentMode().HorizontalResolution / Font.Width();
}

unsigned TextScreen::MaximumRows() const {
  return Display.CurrentMode().VerticalResolution / Font.Height();
}

// The size is stored unchecked. TextArea compares it with the current graphics mode at each use,
// so a later change of that mode needs no call here.
void TextScreen::SetTextMode(unsigned NewColumns, unsigned NewRows) {
  Columns = NewColumns;
  Rows = NewRows;
}

TextScreen::Area TextScreen::TextArea() const {
  // This test must come before the subtractions below, which are unsigned and would wrap for a
  // text mode larger than the screen. With an 8x19 font on 800x600, 80x25 covers 640x475 and
  // starts at (80, 62).
  if (!Holds(Columns, Rows)) {
    return {};
  }
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &Mode = Display.CurrentMode();
  return {true, (Mode.HorizontalResolution - Columns * Font.Width()) / 2,
          (Mode.VerticalResolution - Rows * Font.Height()) / 2};
}

// Nothing is clipped here: the caller must pass a rectangle that lies within the screen.
void TextScreen::Fill(std::size_t Left, std::size_t Top, std::size_t Width, std::size_t Height,
                      EFI_GRAPHICS_OUTPUT_BLT_PIXEL Colour) {
  const std::span<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Pixels = Display.FrameBufferPixels();
  const std::size_t Pitch = Display.CurrentMode().PixelsPerScanLine;
  for (std::size_t Y = Top; Y < Top + Height; ++Y) {
    std::fill_n(Pixels.begin() + static_cast<std::ptrdiff_t>(Y * Pitch + Left), Width, Colour);
  }
}

void TextScreen::Draw(unsigned Column, unsigned Row, char16_t Character, std::uint8_t Attribute) {
  const Area Text = TextArea();
  if (!Text.Visible || Column >= Columns || Row >= Rows) {
    return;
  }
  const std::span<const std::uint8_t> Glyph = Font.Glyph(Character);
  const std::span<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Pixels = Display.FrameBufferPixels();
  const std::size_t Pitch = Display.CurrentMode().PixelsPerScanLine;
  // Each glyph row starts on a whole byte: a width of 8 takes one byte, a width of 9 takes two.
  const std::size_t RowBytes = (Font.Width() + 7) / 8;
  const std::size_t Left = Text.Left + std::size_t{Column} * Font.Width();
  const std::size_t Top = Text.Top + std::size_t{Row} * Font.Height();
  for (unsigned Y = 0; Y < Font.Height(); ++Y) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Line = &Pixels[(Top + Y) * Pitch + Left];
    for (unsigned X = 0; X < Font.Width(); ++X) {
      // The leftmost pixel is the highest bit of its byte, so X = 10 tests mask 0x20 in the row's
      // second byte.
      const bool On = (Glyph[Y * RowBytes + X / 8] & (0x80 >> (X % 8))) != 0;
      Line[X] = On ? Foreground(Attribute) : Background(Attribute);
    }
  }
}

void TextScreen::Clear(std::uint8_t Attribute) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &Mode = Display.CurrentMode();
  // The size comes from the graphics mode, not from TextArea, so the margins around the centred
  // cells are painted too.
  Fill(0, 0, Mode.HorizontalResolution, Mode.VerticalResolution, Background(Attribute));
}

void TextScreen::ScrollUp(std::uint8_t Attribute) {
  const Area Text = TextArea();
  if (!Text.Visible) {
    return;
  }
  const std::span<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Pixels = Display.FrameBufferPixels();
  const std::size_t Pitch = Display.CurrentMode().PixelsPerScanLine;
  const std::size_t Width = std::size_t{Columns} * Font.Width();
  const std::size_t Height = std::size_t{Rows} * Font.Height();
  for (std::size_t Y = Text.Top; Y + Font.Height() < Text.Top + Height; ++Y) {
    std::memmove(&Pixels[Y * Pitch + Text.Left], &Pixels[(Y + Font.Height()) * Pitch + Text.Left],
                 Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
  }
  Fill(Text.Left, Text.Top + Height - Font.Height(), Width, Font.Height(), Background(Attribute));
}

} // namespace hostdxe::console
