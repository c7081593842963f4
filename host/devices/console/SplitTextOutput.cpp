// SPDX-License-Identifier: MIT
#include "host/devices/console/SplitTextOutput.h"

#include <algorithm>

#include "host/core/Trace.h"
#include "host/core/Ucs2Text.h"
#include "host/devices/console/TextOutput.h"

namespace hostdxe::console {

namespace {

// Presents a group of UEFI text outputs as a single console and logs what is written to it. The
// protocol functions turn This back into the owning object through Self, check their arguments,
// pass the call on to the devices and then update ModeData, the mode block callers read through
// the protocol. ModeSize backs QueryMode, SetMode and SetCursorPosition, so these three agree on
// which modes and positions exist. OutputString has an order to keep: the devices write first,
// then FollowCursor copies the cursor position that results.
constexpr INT32 DefaultAttribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);

// A console record of the stream. Keeping the record must not fail the
// program's call: a record that cannot be made is left out.
void Record(const std::string &Stream, std::string_view What, nlohmann::json Data = {}) noexcept {
  try {
    if (Trace *Log = Trace::Active(); Log != nullptr && Log->Wants(TraceKind::Console)) {
      // A call without data arrives here as a JSON null, which becomes an empty object so that the
      // members below can be added by name.
      if (!Data.is_object()) {
        Data = nlohmann::json::object();
      }
      Data["device"] = Stream;
      Data["stream"] = Stream;
      Data["op"] = What;
      Log->Record(TraceKind::Console, std::move(Data));
    }
  } catch (...) {
  }
}

} // namespace

SplitTextOutput::SplitTextOutput(std::string Stream) : Name(std::move(Stream)) {
  // The state without devices: one mode, mode 0 current, the cursor visible at column 0, row 0.
  ModeData = {1, 0, DefaultAttribute, 0, 0, 1};
  Shim.Protocol = {Reset,        OutputString, TestString,        QueryMode,    SetMode,
                   SetAttribute, ClearScreen,  SetCursorPosition, EnableCursor, &ModeData};
  // The protocol holds the address of ModeData and the shim holds this, so the object has to stay
  // where it was built for as long as a program can use the protocol.
  Shim.Owner = this;
}

SplitTextOutput *SplitTextOutput::Self(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  // The cast works because Protocol is the first member of ProtocolShim, so both share one
  // address. Moving Owner ahead of it would break every call that comes in through the protocol.
  return This == nullptr ? nullptr : reinterpret_cast<ProtocolShim *>(This)->Owner;
}

void SplitTextOutput::Add(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Device) {
  // A device listed twice would print each string twice, so a repeated Add changes nothing.
  if (Device == nullptr || std::find(Devices.begin(), Devices.end(), Device) != Devices.end()) {
    return;
  }
  Devices.push_back(Device);
  // Only the first device sets the number of modes, because ModeSize also puts its questions to
  // the first device.
  if (Devices.size() == 1) {
    ModeData.MaxMode = Device->Mode != nullptr ? Device->Mode->MaxMode : 1;
  }
  // The new device shows what the console is set to.
  if (Device->Mode == nullptr || Device->Mode->Mode != ModeData.Mode) {
    Device->SetMode(Device, static_cast<UINTN>(ModeData.Mode));
  }
  // The attribute is sent without comparing it first. The statuses of both calls are ignored, so a
  // device that refuses the mode or the colours stays in the list.
  Device->SetAttribute(Device, static_cast<UINTN>(ModeData.Attribute));
}

void SplitTextOutput::Remove(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Device) {
  // Removing a device that is not in the list has no effect.
  std::erase(Devices, Device);
  // With the last device gone, only mode 0 can still be answered by ModeSize, so the console
  // returns to it. The attribute and the cursor position are kept.
  if (Devices.empty()) {
    ModeData.MaxMode = 1;
    ModeData.Mode = 0;
  }
}

void SplitTextOutput::FollowCursor(std::u16string_view Written) {
  if (!Devices.empty()) {
    // The device has already handled the text, so its position includes its own wrapping and
    // scrolling. A device without a mode block leaves the old position standing.
    if (Devices.back()->Mode != nullptr) {
      ModeData.CursorColumn = Devices.back()->Mode->CursorColumn;
      ModeData.CursorRow = Devices.back()->Mode->CursorRow;
    }
    return;
  }
  // Without a device the console is 80x25 and moves as a terminal would.
  for (char16_t Char : Written) {
    if (Char == CHAR_CARRIAGE_RETURN) {
      ModeData.CursorColumn = 0;
    } else if (Char == CHAR_LINEFEED) {
      // Row 24 is the last of 25, so a line feed there leaves the row at 24.
      ModeData.CursorRow = std::min(ModeData.CursorRow + 1, 24);
    } else if (Char == CHAR_BACKSPACE) {
      // The increment happens inside the condition, for printable characters only. A character
      // written at column 79 makes the column 80, which wraps to column 0 of the next row; one
      // written at column 10 just leaves 11. Other control characters fail the first test and do
      // not move the cursor.
      ModeData.CursorColumn = std::max(ModeData.CursorColumn - 1, 0);
    } else if (Char >= u' ' && ++ModeData.CursorColumn >= 80) {
      ModeData.CursorColumn = 0;
      ModeData.CursorRow = std::min(ModeData.CursorRow + 1, 24);
    }
  }
}

EFI_STATUS SplitTextOutput::ModeSize(UINTN ModeNumber, UINTN &Columns, UINTN &Rows) {
  // The first device decides even when later ones have other modes; its status is returned
  // unchanged.
  if (!Devices.empty()) {
    return Devices.front()->QueryMode(Devices.front(), ModeNumber, &Columns, &Rows);
  }
  if (ModeNumber != 0) {
    return EFI_UNSUPPORTED;
  }
  Columns = 80;
  Rows = 25;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SplitTextOutput::Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Extended) {
  SplitTextOutput *Console = Self(This);
  if (Console == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  // A failing device does not stop the loop. The caller gets the status of the last one that
  // failed, or EFI_SUCCESS when none did or there are no devices.
  for (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Device : Console->Devices) {
    if (EFI_STATUS Status = Device->Reset(Device, Extended); EFI_ERROR(Status)) {
      Result = Status;
    }
  }
  // The console's own state returns to its defaults even if a device reported an error.
  Console->ModeData.Mode = 0;
  Console->ModeData.Attribute = DefaultAttribute;
  Console->ModeData.CursorColumn = 0;
  Console->ModeData.CursorRow = 0;
  Record(Console->Name, "clear-screen");
  return Result;
}

EFI_STATUS EFIAPI SplitTextOutput::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                CHAR16 *String) {
  SplitTextOutput *Console = Self(This);
  if (Console == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The length stops just past the limit, so an overlong or unterminated string is rejected here
  // before a device or the trace sees it.
  const std::size_t Length = BoundedConsoleStringLength(String);
  if (Length > MaximumConsoleString) {
    return EFI_INVALID_PARAMETER;
  }
  try {
    // The conversion runs while the argument is being built, outside the noexcept body of Record,
    // which is why this call has its own try block.
    Record(Console->Name, "output",
           {{"text", Ucs2ToDisplay({reinterpret_cast<const char16_t *>(String), Length})}});
  } catch (...) {
    // The text could not be converted for the record; the devices still show it.
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Device : Console->Devices) {
    if (EFI_STATUS Status = Device->OutputString(Device, String); EFI_ERROR(Status)) {
      Result = Status;
    }
  }
  // This has to follow the loop: before it, the last device would still report the position from
  // before the write.
  Console->FollowCursor({reinterpret_cast<const char16_t *>(String), Length});
  return Result;
}

EFI_STATUS EFIAPI SplitTextOutput::TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                              CHAR16 *String) {
  SplitTextOutput *Console = Self(This);
  if (Console == nullptr || String == nullptr ||
      BoundedConsoleStringLength(String) > MaximumConsoleString) {
    return EFI_INVALID_PARAMETER;
  }
  // Unlike output, the test ends at the first device that refuses the string, since all of them
  // must be able to show it.
  for (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Device : Console->Devices) {
    if (EFI_STATUS Status = Device->TestString(Device, String); EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SplitTextOutput::QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                             UINTN ModeNumber, UINTN *Columns, UINTN *Rows) {
  SplitTextOutput *Console = Self(This);
  if (Console == nullptr || Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Console->ModeSize(ModeNumber, *Columns, *Rows);
}

EFI_STATUS EFIAPI SplitTextOutput::SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                           UINTN ModeNumber) {
  SplitTextOutput *Console = Self(This);
  if (Console == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Columns = 0;
  UINTN Rows = 0;
  // The size is thrown away; the call only checks that the mode exists. Without devices this
  // accepts mode 0 alone.
  if (EFI_STATUS Status = Console->ModeSize(ModeNumber, Columns, Rows); EFI_ERROR(Status)) {
    return Status;
  }
  for (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Device : Console->Devices) {
    // The first device has answered for this mode, and the others are asked to follow without
    // their status being checked.
    Device->SetMode(Device, ModeNumber);
  }
  Console->ModeData.Mode = static_cast<INT32>(ModeNumber);
  Console->ModeData.CursorColumn = 0;
  Console->ModeData.CursorRow = 0;
  Record(Console->Name, "clear-screen");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SplitTextOutput::SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                UINTN Attribute) {
  SplitTextOutput *Console = Self(This);
  if (Console == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Bits 0-6 hold the colours, so 0x1F passes and 0x80 is refused before any device is touched.
  if ((Attribute & ~static_cast<UINTN>(0x7F)) != 0) {
    return EFI_UNSUPPORTED;
  }
  for (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Device : Console->Devices) {
    Device->SetAttribute(Device, Attribute);
  }
  Console->ModeData.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SplitTextOutput::ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  SplitTextOutput *Console = Self(This);
  if (Console == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Device : Console->Devices) {
    if (EFI_STATUS Status = Device->ClearScreen(Device); EFI_ERROR(Status)) {
      Result = Status;
    }
  }
  // Clearing also homes the cursor, so the mode block is set to match; mode and attribute stay as
  // they are.
  Console->ModeData.CursorColumn = 0;
  Console->ModeData.CursorRow = 0;
  Record(Console->Name, "clear-screen");
  return Result;
}

EFI_STATUS EFIAPI SplitTextOutput::SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                     UINTN Column, UINTN Row) {
  SplitTextOutput *Console = Self(This);
  if (Console == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Columns = 0;
  UINTN Rows = 0;
  // Positions count from 0: in an 80x25 mode, column 79 and row 24 are the last accepted. If the
  // size of the current mode cannot be obtained, the position is refused as well.
  if (EFI_ERROR(Console->ModeSize(static_cast<UINTN>(Console->ModeData.Mode), Columns, Rows)) ||
      Column >= Columns || Row >= Rows) {
    return EFI_UNSUPPORTED;
  }
  for (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Device : Console->Devices) {
    Device->SetCursorPosition(Device, Column, Row);
  }
  // The requested position is stored directly, without reading it back from the last device as
  // FollowCursor does.
  Console->ModeData.CursorColumn = static_cast<INT32>(Column);
  Console->ModeData.CursorRow = static_cast<INT32>(Row);
  Record(Console->Name, "cursor", {{"column", Column}, {"row", Row}});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SplitTextOutput::EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                                BOOLEAN Visible) {
  SplitTextOutput *Console = Self(This);
  if (Console == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Device : Console->Devices) {
    Device->EnableCursor(Device, Visible);
  }
  // Any nonzero BOOLEAN is stored as 1.
  Console->ModeData.CursorVisible = Visible ? 1 : 0;
  return EFI_SUCCESS;
}

} // namespace hostdxe::console
