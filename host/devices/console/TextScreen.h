// SPDX-License-Identifier: MIT
//
// The text console of a display drawn into its graphics output, as a
// platform's graphics console does: the text area of the current text mode
// (Columns x Rows cells of the font's size) is centred in the screen, each
// character is drawn in its cell with the attribute's colours (the PC's
// sixteen text colours), clearing fills the whole screen with the
// background colour, and a line feed on the last row scrolls the text area
// up. A text mode larger than the current graphics mode draws nothing.
#pragma once

#include <cstdint>

#include "host/devices/console/ConsoleFont.h"
#include "host/devices/console/GraphicsOutput.h"

namespace hostdxe::console {

class TextScreen {
public:
  TextScreen(const GraphicsOutput &Display, const ConsoleFont &Font);

  // The most columns and rows the current graphics mode holds.
  unsigned MaximumColumns() const;
  unsigned MaximumRows() const;
  bool Holds(unsigned TextColumns, unsigned TextRows) const {
    return TextColumns <= MaximumColumns() && TextRows <= MaximumRows();
  }

  void SetTextMode(unsigned TextColumns, unsigned TextRows);
  void Draw(unsigned Column, unsigned Row, char16_t Character, std::uint8_t Attribute);
  void Clear(std::uint8_t Attribute);
  void ScrollUp(std::uint8_t Attribute);

private:
  struct Area {
    bool Visible = false;
    std::size_t Left = 0;
    std::size_t Top = 0;
  };
  Area TextArea() const;
  void Fill(std::size_t Left, std::size_t Top, std::size_t Width, std::size_t Height,
            EFI_GRAPHICS_OUTPUT_BLT_PIXEL Colour);

  const GraphicsOutput &Display;
  const ConsoleFont &Font;
  unsigned Columns = 80;
  unsigned Rows = 25;
};

} // namespace hostdxe::console
