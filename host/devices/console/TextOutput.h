// SPDX-License-Identifier: MIT
//
// Simple text output on a console device. What is written goes into the
// boot's trace as a console record naming the device, and is kept for tests.
// The cursor follows the text written (carriage return, line feed and
// backspace move it as on a terminal). On a display the text is drawn into
// the frame buffer in the platform's console font (TextScreen.h), and the
// text modes are 80x25, 80x50 and the whole screen (when it holds more than
// 80x25); a mode the current graphics mode cannot hold is refused. Without
// a display (or without the font) the modes are 80x25 and 80x50.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/devices/console/GraphicsOutput.h"
#include "host/devices/console/TextScreen.h"
#include "uefi/Protocol/SimpleTextIo.h"
#include "uefi/Status.h"

namespace hostdxe::console {

class TextOutput {
public:
  // Display, when given, must outlive this output.
  explicit TextOutput(std::string DeviceName, const GraphicsOutput *Display = nullptr);
  TextOutput(const TextOutput &) = delete;
  TextOutput &operator=(const TextOutput &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &Shim.Protocol; }
  const std::u16string &Written() const { return Text; }
  const SIMPLE_TEXT_OUTPUT_MODE &Mode() const { return ModeData; }

private:
  struct ProtocolShim {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
    TextOutput *Owner;
  };
  struct TextMode {
    UINTN Columns;
    UINTN Rows;
  };
  static TextOutput *Self(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  bool Available(UINTN ModeNumber) const;
  void Write(std::u16string_view String);
  void LineFeed();
  void Record(std::string_view What, std::u16string_view String);

  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Extended);
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber,
                                     UINTN *Columns, UINTN *Rows);
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber);
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute);
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column,
                                             UINTN Row);
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible);

  std::string Device;
  std::unique_ptr<TextScreen> Screen;
  std::vector<TextMode> Modes{{80, 25}, {80, 50}};
  std::u16string Text;
  SIMPLE_TEXT_OUTPUT_MODE ModeData{};
  ProtocolShim Shim{};
};

// The longest string one OutputString or TestString takes; a string without
// a terminator within it is refused rather than read on without end.
inline constexpr std::size_t MaximumConsoleString = 64 * 1024;
// The length of String, or MaximumConsoleString + 1 when it has no
// terminator within that many characters.
std::size_t BoundedConsoleStringLength(const CHAR16 *String);

} // namespace hostdxe::console
