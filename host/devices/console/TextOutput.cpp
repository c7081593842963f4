// SPDX-License-Identifier: MIT
#include "host/devices/console/TextOutput.h"

#include "host/core/Trace.h"
#include "host/core/Ucs2Text.h"

namespace hostdxe::console {

namespace {

// Keeps the state of a text console without drawing anything: it tracks the cursor and attribute,
// collects the written text and reports operations to the trace. Callers enter through the static
// protocol functions, which find the object with Self and turn bad arguments and exceptions into
// status codes. OutputString measures the string, then Write moves the cursor, stores the text and
// passes it to Record. The protocol's mode pointer refers to ModeData, so callers see changes at
// once. ModeData.Mode indexes TextModes without a further check and must stay within that table.
struct TextMode {
  UINTN Columns;
  UINTN Rows;
};
constexpr TextMode TextModes[] = {{80, 25}, {80, 50}};
constexpr INT32 TextModeCount = sizeof(TextModes) / sizeof(TextModes[0]);
// Longest string one call may write; a string without a terminator within it
// is refused rather than read on without end.
constexpr std::size_t MaximumStringLength = 64 * 1024;

// The count may reach MaximumStringLength + 1, which is how callers recognise a missing
// terminator. A terminator at index 65536 gives length 65536 and is accepted; without one there
// the result is 65537 and the string is refused.
std::size_t BoundedLength(const CHAR16 *String) {
  std::size_t Length = 0;
  while (Length <= MaximumStringLength && String[Length] != 0) {
    Length++;
  }
  return Length;
}

} // namespace

TextOutput::TextOutput(std::string DeviceName) : Device(std::move(DeviceName)) {
  ModeData = {TextModeCount, 0, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK), 0, 0, 1};
  // The table holds the address of ModeData inside this object, so the object must stay where it
  // was built.
  Shim.Protocol = {Reset,        OutputString, TestString,        QueryMode,    SetMode,
                   SetAttribute, ClearScreen,  SetCursorPosition, EnableCursor, &ModeData};
  Shim.Owner = this;
}

TextOutput *TextOutput::Self(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  // The cast relies on Protocol being the first member of ProtocolShim, so both share one address.
  // Putting another member before it would break every call.
  return This == nullptr ? nullptr : reinterpret_cast<ProtocolShim *>(This)->Owner;
}

void TextOutput::Record(std::string_view What, std::u16string_view String) {
  // The JSON record is built only when an active trace wants console records.
  if (Trace *Log = Trace::Active(); Log != nullptr && Log->Wants(TraceKind::Console)) {
    nlohmann::json Data = {{"device", Device}, {"op", What}};
    if (!String.empty()) {
      Data["text"] = Ucs2ToDisplay(String);
    }
    Log->Record(TraceKind::Console, std::move(Data));
  }
}

void TextOutput::Write(std::u16string_view String) {
  const INT32 Columns = static_cast<INT32>(TextModes[ModeData.Mode].Columns);
  const INT32 Rows = static_cast<INT32>(TextModes[ModeData.Mode].Rows);
  for (char16_t Char : String) {
    if (Char == CHAR_CARRIAGE_RETURN) {
      ModeData.CursorColumn = 0;
    } else if (Char == CHAR_LINEFEED) {
      // On the last row a line feed leaves the row unchanged, as on a terminal that scrolls. The
      // column is not touched; only a carriage return resets it.
      ModeData.CursorRow = ModeData.CursorRow + 1 < Rows ? ModeData.CursorRow + 1 : Rows - 1;
    } else if (Char == CHAR_BACKSPACE) {
      ModeData.CursorColumn = ModeData.CursorColumn > 0 ? ModeData.CursorColumn - 1 : 0;
    } else if (++ModeData.CursorColumn >= Columns) {
      // The cursor wraps as soon as the last column is filled: a character written at column 79 of
      // 80 leaves it at column 0 of the next row.
      ModeData.CursorColumn = 0;
      ModeData.CursorRow = ModeData.CursorRow + 1 < Rows ? ModeData.CursorRow + 1 : Rows - 1;
    }
  }
  // The text is kept as passed, control characters included, and before Record, so it survives an
  // exception from the trace.
  Text.append(String);
  Record("output", String);
}

EFI_STATUS EFIAPI TextOutput::Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  TextOutput *Self_ = Self(This);
  if (Self_ == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Self_->ModeData.Mode = 0;
  Self_->ModeData.Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  // ClearScreen homes the cursor and supplies the trace record and the status.
  return ClearScreen(This);
}

EFI_STATUS EFIAPI TextOutput::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  TextOutput *Self_ = Self(This);
  if (Self_ == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::size_t Length = BoundedLength(String);
  if (Length > MaximumStringLength) {
    return EFI_INVALID_PARAMETER;
  }
  // Storing or tracing the text can throw, and no exception may cross the protocol boundary into a
  // caller that expects a status.
  try {
    Self_->Write(std::u16string_view(reinterpret_cast<const char16_t *>(String), Length));
  } catch (...) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutput::TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  if (Self(This) == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Only the length decides; no character is rejected as unprintable.
  return BoundedLength(String) > MaximumStringLength ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutput::QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber,
                                        UINTN *Columns, UINTN *Rows) {
  if (Self(This) == nullptr || Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ModeNumber >= static_cast<UINTN>(TextModeCount)) {
    return EFI_UNSUPPORTED;
  }
  *Columns = TextModes[ModeNumber].Columns;
  *Rows = TextModes[ModeNumber].Rows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutput::SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  TextOutput *Self_ = Self(This);
  if (Self_ == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ModeNumber >= static_cast<UINTN>(TextModeCount)) {
    return EFI_UNSUPPORTED;
  }
  Self_->ModeData.Mode = static_cast<INT32>(ModeNumber);
  // Clearing also homes the cursor, which keeps it inside the new mode: row 40 is valid in 80x50
  // but not in 80x25.
  return ClearScreen(This);
}

EFI_STATUS EFIAPI TextOutput::SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  TextOutput *Self_ = Self(This);
  if (Self_ == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Foreground in bits 0-3, background in bits 4-6; nothing else is valid.
  if ((Attribute & ~static_cast<UINTN>(0x7F)) != 0) {
    return EFI_UNSUPPORTED;
  }
  Self_->ModeData.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutput::ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  TextOutput *Self_ = Self(This);
  if (Self_ == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Self_->ModeData.CursorColumn = 0;
  Self_->ModeData.CursorRow = 0;
  try {
    Self_->Record("clear-screen", {});
  } catch (...) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutput::SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column,
                                                UINTN Row) {
  TextOutput *Self_ = Self(This);
  if (Self_ == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The limits are those of the current mode, so row 30 is accepted in mode 1 and refused in mode
  // 0.
  const TextMode &Current = TextModes[Self_->ModeData.Mode];
  if (Column >= Current.Columns || Row >= Current.Rows) {
    return EFI_UNSUPPORTED;
  }
  Self_->ModeData.CursorColumn = static_cast<INT32>(Column);
  Self_->ModeData.CursorRow = static_cast<INT32>(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutput::EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  TextOutput *Self_ = Self(This);
  if (Self_ == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The flag changes before the trace is written, so it holds the new value even when
  // EFI_DEVICE_ERROR is returned.
  Self_->ModeData.CursorVisible = Visible ? 1 : 0;
  try {
    Self_->Record(Visible ? "cursor-on" : "cursor-off", {});
  } catch (...) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

} // namespace hostdxe::console
