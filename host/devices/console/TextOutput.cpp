// SPDX-License-Identifier: MIT
#include "host/devices/console/TextOutput.h"

#include "host/core/Trace.h"
#include "host/core/Ucs2Text.h"

namespace hostdxe::console {

namespace {
// Implements one UEFI text console that keeps the text written to it, logs it and, when a display
// and a font are present, draws it on a TextScreen. OutputString checks the string and hands it to
// Write, which moves the cursor in ModeData, draws each printable character and leaves scrolling
// to LineFeed. Reset and SetMode first change the mode and then end in ClearScreen, which homes
// the cursor and paints with the current attribute. Without a screen the same cursor rules apply
// and only the drawing is skipped. Exceptions from writing, clearing or logging are caught before
// they reach the UEFI caller.
constexpr INT32 DefaultAttribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
} // namespace

// Counts up to the terminator but gives up one past the limit. A string of exactly
// MaximumConsoleString characters returns that number; a longer one returns MaximumConsoleString +
// 1, so callers test for a result greater than the limit. No character beyond index
// MaximumConsoleString is read, even if the terminator is absent.
std::size_t BoundedConsoleStringLength(const CHAR16 *String) {
  std::size_t Length = 0;
  while (Length <= MaximumConsoleString && String[Length] != 0) {
    Length++;
  }
  return Length;
}

TextOutput::TextOutput(std::string DeviceName, const GraphicsOutput *Display)
    : Device(std::move(DeviceName)) {
  // The font is looked up only when there is a display. If either is absent, Screen stays null,
  // which the other methods take to mean that nothing is drawn.
  if (const ConsoleFont *Font = Display != nullptr ? PlatformConsoleFont() : nullptr) {
    Screen = std::make_unique<TextScreen>(*Display, *Font);
    const UINTN Columns = Screen->MaximumColumns();
    const UINTN Rows = Screen->MaximumRows();
    // The largest grid the display can hold becomes a mode of its own only if it has more than the
    // 2000 cells of 80x25 and is not 80x50. A grid of 100x31 has 3100 cells and is added; one of
    // exactly 80x25 is not.
    if (Columns * Rows > 80 * 25 && !(Columns == 80 && Rows == 50)) {
      Modes.push_back({Columns, Rows});
    }
  }
  // Modes must be complete at this point, since its size becomes the MaxMode that programs read.
  ModeData = {static_cast<INT32>(Modes.size()), 0, DefaultAttribute, 0, 0, 1};
  Shim.Protocol = {Reset,        OutputString, TestString,        QueryMode,    SetMode,
                   SetAttribute, ClearScreen,  SetCursorPosition, EnableCursor, &ModeData};
  Shim.Owner = this;
}

TextOutput *TextOutput::Self(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  // The protocol is the first member of its shim, so a pointer to one is a pointer to the other.
  return This == nullptr ? nullptr : reinterpret_cast<ProtocolShim *>(This)->Owner;
}

bool TextOutput::Available(UINTN ModeNumber) const {
  if (ModeNumber >= Modes.size()) {
    return false;
  }
  // A mode can be in the table and yet too large for the display; it is then unsupported although
  // MaxMode counts it. Without a screen each listed mode is available.
  return Screen == nullptr || Screen->Holds(static_cast<unsigned>(Modes[ModeNumber].Columns),
                                            static_cast<unsigned>(Modes[ModeNumber].Rows));
}

void TextOutput::Record(std::string_view What, std::u16string_view String) {
  if (Trace *Log = Trace::Active(); Log != nullptr && Log->Wants(TraceKind::Console)) {
    nlohmann::json Data = {{"device", Device}, {"op", What}};
    // Records such as "clear-screen" pass an empty string and get no "text" member.
    if (!String.empty()) {
      Data["text"] = Ucs2ToDisplay(String);
    }
    Log->Record(TraceKind::Console, std::move(Data));
  }
}

void TextOutput::LineFeed() {
  const INT32 Rows = static_cast<INT32>(Modes[ModeData.Mode].Rows);
  // With 25 rows, a feed on row 23 moves to row 24; on row 24 the cursor stays and the picture
  // scrolls up instead. The column is left alone, so a new line at the left edge also needs a
  // carriage return.
  if (ModeData.CursorRow + 1 < Rows) {
    ModeData.CursorRow++;
  } else if (Screen) {
    // The current attribute goes along with the scroll.
    Screen->ScrollUp(static_cast<std::uint8_t>(ModeData.Attribute));
  }
}

void TextOutput::Write(std::u16string_view String) {
  const INT32 Columns = static_cast<INT32>(Modes[ModeData.Mode].Columns);
  for (char16_t Char : String) {
    if (Char == CHAR_CARRIAGE_RETURN) {
      ModeData.CursorColumn = 0;
    } else if (Char == CHAR_LINEFEED) {
      LineFeed();
    } else if (Char == CHAR_BACKSPACE) {
      // Moves left without erasing, and stops at column 0 rather than going back to the row above.
      ModeData.CursorColumn = ModeData.CursorColumn > 0 ? ModeData.CursorColumn - 1 : 0;
    } else if (Char >= u' ') {
      if (Screen) {
        // Drawn before the cursor advances, so the character lands on the cell the cursor was on.
        Screen->Draw(static_cast<unsigned>(ModeData.CursorColumn),
                     static_cast<unsigned>(ModeData.CursorRow), Char,
                     static_cast<std::uint8_t>(ModeData.Attribute));
      }
      // In an 80-column mode, a character at column 79 wraps at once to column 0 and feeds a line.
      // On the bottom row this scrolls straight after the last cell is filled.
      if (++ModeData.CursorColumn >= Columns) {
        ModeData.CursorColumn = 0;
        LineFeed();
      }
    }
  }
  // The whole string is kept, including control characters that the loop passed over.
  Text.append(String);
  Record("output", String);
}

EFI_STATUS EFIAPI TextOutput::Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  TextOutput *Self_ = Self(This);
  if (Self_ == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Self_->ModeData.Mode = 0;
  Self_->ModeData.Attribute = DefaultAttribute;
  // The screen goes back to the 80x25 grid before ClearScreen paints it, and the attribute is
  // already the default by then.
  if (Self_->Screen) {
    Self_->Screen->SetTextMode(80, 25);
  }
  return ClearScreen(This);
}

EFI_STATUS EFIAPI TextOutput::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  TextOutput *Self_ = Self(This);
  if (Self_ == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Rejecting an overlong string before Write means that no part of it is drawn or kept.
  std::size_t Length = BoundedConsoleStringLength(String);
  if (Length > MaximumConsoleString) {
    return EFI_INVALID_PARAMETER;
  }
  try {
    Self_->Write(std::u16string_view(reinterpret_cast<const char16_t *>(String), Length));
  } catch (...) {
    // An exception must not cross into the UEFI caller. Characters handled before it was thrown
    // remain drawn and the cursor remains moved.
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutput::TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  if (Self(This) == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Only the length is tested; no character is refused for having no glyph.
  return BoundedConsoleStringLength(String) > MaximumConsoleString ? EFI_INVALID_PARAMETER
                                                                   : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutput::QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber,
                                        UINTN *Columns, UINTN *Rows) {
  TextOutput *Self_ = Self(This);
  if (Self_ == nullptr || Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Answers for the same modes that SetMode accepts, as both ask Available.
  if (!Self_->Available(ModeNumber)) {
    return EFI_UNSUPPORTED;
  }
  *Columns = Self_->Modes[ModeNumber].Columns;
  *Rows = Self_->Modes[ModeNumber].Rows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutput::SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  TextOutput *Self_ = Self(This);
  if (Self_ == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Self_->Available(ModeNumber)) {
    return EFI_UNSUPPORTED;
  }
  // Set only after the check, because Write, LineFeed and SetCursorPosition index Modes with this
  // value without checking it again.
  Self_->ModeData.Mode = static_cast<INT32>(ModeNumber);
  if (Self_->Screen) {
    Self_->Screen->SetTextMode(static_cast<unsigned>(Self_->Modes[ModeNumber].Columns),
                               static_cast<unsigned>(Self_->Modes[ModeNumber].Rows));
  }
  // Comes last so that the clearing uses the new grid. It also homes the cursor, whose old
  // position might lie outside a smaller mode.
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
  // Only stored: what is already on the screen keeps its colours, and the new ones apply to later
  // drawing, scrolling and clearing.
  Self_->ModeData.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutput::ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  TextOutput *Self_ = Self(This);
  if (Self_ == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The cursor is homed before anything that can throw, so it is at the origin even when the call
  // returns EFI_DEVICE_ERROR.
  Self_->ModeData.CursorColumn = 0;
  Self_->ModeData.CursorRow = 0;
  try {
    if (Self_->Screen) {
      Self_->Screen->Clear(static_cast<std::uint8_t>(Self_->ModeData.Attribute));
    }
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
  const TextMode &Current = Self_->Modes[Self_->ModeData.Mode];
  // Both count from 0, so in 80x25 the last valid position is column 79, row 24. A refused
  // position leaves the cursor where it was.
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
  // Visibility is kept as a flag for programs to read and is logged; nothing is drawn on the
  // screen here.
  Self_->ModeData.CursorVisible = Visible ? 1 : 0;
  try {
    Self_->Record(Visible ? "cursor-on" : "cursor-off", {});
  } catch (...) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

} // namespace hostdxe::console
