// SPDX-License-Identifier: MIT
//
// Simple text output on a console device. What is written goes into the
// boot's trace as a console record naming the device, and is kept for tests.
// Two text modes: 80x25 and 80x50. The cursor follows the text written
// (carriage return, line feed and backspace move it as on a terminal).
#pragma once

#include <string>

#include "uefi/Protocol/SimpleTextIo.h"
#include "uefi/Status.h"

namespace hostdxe::console {

class TextOutput {
public:
  explicit TextOutput(std::string DeviceName);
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
  static TextOutput *Self(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  void Write(std::u16string_view String);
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
  std::u16string Text;
  SIMPLE_TEXT_OUTPUT_MODE ModeData{};
  ProtocolShim Shim{};
};

} // namespace hostdxe::console
