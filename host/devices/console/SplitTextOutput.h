// SPDX-License-Identifier: MIT
//
// A text output that writes to every text output behind it, as the console
// splitter's ConOut and StdErr do: each call goes to every device in the
// order they were added, the cursor follows the last device's, and the modes
// are those of the first device (80x25 alone while there is none). What is
// written is also a console record of the stream (its "stream" member names
// it), so that everything a program writes to the console is kept, whether
// or not a device shows it.
#pragma once

#include <string>
#include <vector>

#include "uefi/Protocol/SimpleTextIo.h"
#include "uefi/Status.h"

namespace hostdxe::console {

class SplitTextOutput {
public:
  // Stream names the console in the trace: "ConOut" or "StdErr".
  explicit SplitTextOutput(std::string Stream);
  SplitTextOutput(const SplitTextOutput &) = delete;
  SplitTextOutput &operator=(const SplitTextOutput &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &Shim.Protocol; }
  // A device added takes the console's mode and attribute.
  void Add(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Device);
  void Remove(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Device);

private:
  struct ProtocolShim {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
    SplitTextOutput *Owner;
  };
  static SplitTextOutput *Self(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  void FollowCursor(std::u16string_view Written);
  // The size of a mode: the first device's answer, or 80x25 for mode 0
  // without devices.
  EFI_STATUS ModeSize(UINTN ModeNumber, UINTN &Columns, UINTN &Rows);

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

  std::string Name;
  std::vector<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *> Devices;
  SIMPLE_TEXT_OUTPUT_MODE ModeData{};
  ProtocolShim Shim{};
};

} // namespace hostdxe::console
