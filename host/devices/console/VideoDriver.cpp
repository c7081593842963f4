// SPDX-License-Identifier: MIT
#include "host/devices/console/VideoDriver.h"

#include <cstdio>
#include <cstring>

#include "host/devices/storage/StorageError.h"
#include "host/devices/storage/StorageGuids.h"
#include "uefi/Protocol/PciIo.h"

namespace hostdxe::console {

namespace {

constexpr UINT32 VideoDriverVersion = 0x10;
constexpr std::uint8_t DisplayBaseClass = 0x03;
constexpr EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
constexpr EFI_GUID GraphicsOutputGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
constexpr EFI_GUID TextOutputGuid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;

// The node is built in a zeroed struct, so the high length byte stays 0 and the low byte alone
// holds the size.
std::vector<std::uint8_t> AcpiAdrNode(UINT32 Adr) {
  ACPI_ADR_DEVICE_PATH Node{};
  Node.Header.Type = ACPI_DEVICE_PATH;
  Node.Header.SubType = ACPI_ADR_DP;
  Node.Header.Length[0] = sizeof(Node);
  Node.ADR = Adr;
  std::vector<std::uint8_t> Bytes(sizeof(Node));
  std::memcpy(Bytes.data(), &Node, sizeof(Node));
  return Bytes;
}

} // namespace

VideoDriver::VideoDriver(EFI_BOOT_SERVICES *BootServices, std::vector<DisplayDescription> List)
    : HostDriverBinding(BootServices, VideoDriverVersion), Displays(std::move(List)) {}

// Turns the remaining path into the request that Supported and Start share, so both judge a path
// alike. Only the first node is looked at.
VideoDriver::OutputRequest VideoDriver::ReadRequest(const EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  if (Remaining == nullptr) {
    return {true, false, true, 0};
  }
  if (Remaining->Type == END_DEVICE_PATH_TYPE) {
    return {true, true, false, 0};
  }
  // The node length is stored low byte first in two bytes; 0x08, 0x00 means 8.
  const UINTN Length = Remaining->Length[0] | (Remaining->Length[1] << 8);
  if (Remaining->Type != ACPI_DEVICE_PATH || Remaining->SubType != ACPI_ADR_DP ||
      Length < sizeof(ACPI_ADR_DEVICE_PATH)) {
    return {false, false, false, 0};
  }
  UINT32 Adr = 0;
  // Copied bytewise because device path nodes may be unaligned. A longer node passes the length
  // check, but only its first _ADR is used.
  std::memcpy(&Adr, reinterpret_cast<const std::uint8_t *>(Remaining) + sizeof(*Remaining),
              sizeof(Adr));
  return {true, false, false, Adr};
}

bool VideoDriver::HasOutput(const DisplayDescription &Display, UINT32 Adr) {
  for (UINT32 Output : Display.Outputs) {
    if (Output == Adr) {
      return true;
    }
  }
  return false;
}

const VideoDriver::OutputChild *VideoDriver::FindOutput(const Bound &Entry, UINT32 Adr) {
  for (const auto &Output : Entry.Outputs) {
    if (Output->Adr == Adr) {
      return Output.get();
    }
  }
  return nullptr;
}

// For a controller already bound, success means the path names a listed output that has no child
// yet; any other valid request gets EFI_ALREADY_STARTED. An unbound controller is probed through
// its PCI class code.
EFI_STATUS VideoDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  OutputRequest Request = ReadRequest(Remaining);
  if (!Request.Valid) {
    return EFI_UNSUPPORTED;
  }
  auto Found = Controllers.find(Controller);
  if (Found != Controllers.end()) {
    const Bound &Entry = Found->second;
    bool Missing = !Request.None && !Request.Default && HasOutput(Entry.Display, Request.Adr) &&
                   FindOutput(Entry, Request.Adr) == nullptr;
    return Missing ? EFI_SUCCESS : EFI_ALREADY_STARTED;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      Open(Controller, PciIoGuid, &Interface, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *PciIo = static_cast<EFI_PCI_IO_PROTOCOL *>(Interface);
  std::uint8_t BaseClass = 0;
  // The class code takes three bytes with the base class last, hence the offset of 2.
  Status = PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET + 2, 1, &BaseClass);
  // Closed before the read's status is looked at, so the probe leaves nothing open whether or not
  // the read worked.
  Close(Controller, PciIoGuid, Controller);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BaseClass == DisplayBaseClass ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// On success PCI I/O stays open for this driver until Stop, or Start's failure path, closes it. On
// failure no entry is added to Controllers.
EFI_STATUS VideoDriver::Bind(EFI_HANDLE Controller) {
  PciController Opened;
  EFI_STATUS Status = OpenPciController(Controller, Opened);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Bound Entry;
  for (const DisplayDescription &Display : Displays) {
    if (Display.Segment == Opened.Location.Segment && Display.Bus == Opened.Location.Bus &&
        Display.Device == Opened.Location.Device && Display.Function == Opened.Location.Function) {
      // The search does not stop at a match, so the last of several descriptions for one location
      // wins. With no match Entry.Display keeps its defaults.
      Entry.Display = Display;
    }
  }
  try {
    Entry.Path = storage::CopyDevicePath(Opened.Path);
  } catch (const storage::StorageError &Error) {
    Close(Controller, PciIoGuid, Controller);
    return Error.Status();
  }
  // Needed for a display that was not listed: AddOutput builds the console's name from these
  // fields.
  Entry.Display.Segment = Opened.Location.Segment;
  Entry.Display.Bus = Opened.Location.Bus;
  Entry.Display.Device = Opened.Location.Device;
  Entry.Display.Function = Opened.Location.Function;
  Controllers.emplace(Controller, std::move(Entry));
  return EFI_SUCCESS;
}

EFI_STATUS VideoDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  OutputRequest Request = ReadRequest(Remaining);
  if (!Request.Valid) {
    return EFI_UNSUPPORTED;
  }
  // Remembered so that a refused output undoes only a binding made by this call, not one that
  // already carries children.
  const bool NewlyBound = !Controllers.contains(Controller);
  if (NewlyBound) {
    EFI_STATUS Status = Bind(Controller);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Bound &Entry = Controllers.at(Controller);
  // A bound controller without children is a valid result here; a later Start can still add an
  // output by its _ADR.
  if (Request.None || (Request.Default && Entry.Display.Outputs.empty())) {
    return EFI_SUCCESS;
  }
  UINT32 Adr = Request.Default ? Entry.Display.Outputs.front() : Request.Adr;
  if (!HasOutput(Entry.Display, Adr)) {
    // A failed Start leaves the controller as it found it, so that a later
    // connection can still start the display.
    if (NewlyBound) {
      Close(Controller, PciIoGuid, Controller);
      Controllers.erase(Controller);
    }
    return EFI_UNSUPPORTED;
  }
  if (FindOutput(Entry, Adr) != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  return AddOutput(Controller, Entry, Adr);
}

// Builds the child completely before publishing it, and records it only after both the install and
// the open have succeeded. On an early return the unique_ptr frees the child.
EFI_STATUS VideoDriver::AddOutput(EFI_HANDLE Controller, Bound &Entry, UINT32 Adr) {
  auto Output = std::make_unique<OutputChild>();
  Output->Adr = Adr;
  Output->Path = storage::AppendNode(Entry.Path, AcpiAdrNode(Adr));
  Output->Graphics = std::make_unique<GraphicsOutput>(Bs, Entry.Display.Modes);
  const DisplayDescription &Display = Entry.Display;
  char Name[64];
  // Bus 0, device 2, function 0 and _ADR 0x100 give "display 00:02.0 output 0x100".
  std::snprintf(Name, sizeof(Name), "display %02X:%02X.%X output 0x%X", Display.Bus, Display.Device,
                Display.Function, Adr);
  // The text output draws through this graphics output, which must outlive it. OutputChild
  // declares Graphics before Text, so Text is destroyed first.
  Output->Text = std::make_unique<TextOutput>(Name, Output->Graphics.get());
  const InterfacePair Interfaces[] = {
      {&storage::DevicePathGuid, storage::AsDevicePath(Output->Path)},
      {&GraphicsOutputGuid, Output->Graphics->Protocol()},
      {&TextOutputGuid, Output->Text->Protocol()}};
  EFI_STATUS Status = InstallAll(&Output->Handle, Interfaces);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *PciIo = nullptr;
  // This open, with the child as agent, records the parent and child relation that the boot
  // services use to find the children when disconnecting.
  Status =
      Open(Controller, PciIoGuid, &PciIo, Output->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    UninstallAll(Output->Handle, Interfaces);
    return Status;
  }
  // The raw pointer is taken before the move below empties Output. It stays valid because the
  // child itself remains at its place on the heap.
  Started.push_back(Output.get());
  Entry.Outputs.push_back(std::move(Output));
  return EFI_SUCCESS;
}

EFI_STATUS VideoDriver::RemoveOutput(EFI_HANDLE Controller, Bound &Entry, EFI_HANDLE Child) {
  for (auto It = Entry.Outputs.begin(); It != Entry.Outputs.end(); ++It) {
    OutputChild &Output = **It;
    if (Output.Handle != Child) {
      continue;
    }
    // The child's open is closed before its protocols go, the reverse of the order in AddOutput.
    Close(Controller, PciIoGuid, Child);
    const InterfacePair Interfaces[] = {
        {&storage::DevicePathGuid, storage::AsDevicePath(Output.Path)},
        {&GraphicsOutputGuid, Output.Graphics->Protocol()},
        {&TextOutputGuid, Output.Text->Protocol()}};
    EFI_STATUS Status = UninstallAll(Child, Interfaces);
    if (EFI_ERROR(Status)) {
      VOID *PciIo = nullptr;
      // The child still exists after a failed uninstall, so its link to the controller is restored
      // and a later Stop can try again.
      Open(Controller, PciIoGuid, &PciIo, Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      return Status;
    }
    // Started does not own the child, so its pointer has to go before the next line destroys the
    // object.
    std::erase(Started, It->get());
    Entry.Outputs.erase(It);
    return EFI_SUCCESS;
  }
  // Reached when Child is not an output of this controller, which includes one already removed.
  return EFI_INVALID_PARAMETER;
}

// Works in two phases: a call with children removes just those, and a call with a count of zero
// releases the controller itself.
EFI_STATUS VideoDriver::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                             EFI_HANDLE *ChildHandleBuffer) {
  auto Found = Controllers.find(Controller);
  if (Found == Controllers.end()) {
    return EFI_NOT_STARTED;
  }
  Bound &Entry = Found->second;
  if (NumberOfChildren > 0) {
    EFI_STATUS Result = EFI_SUCCESS;
    for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
      EFI_STATUS Status = RemoveOutput(Controller, Entry, ChildHandleBuffer[Index]);
      if (EFI_ERROR(Status)) {
        // One failure does not end the loop. The remaining children are still removed, and the
        // caller gets a single EFI_DEVICE_ERROR.
        Result = EFI_DEVICE_ERROR;
      }
    }
    return Result;
  }
  // The controller is not released while a child is left, since the children depend on its PCI I/O
  // and on the entry erased below.
  if (!Entry.Outputs.empty()) {
    return EFI_DEVICE_ERROR;
  }
  Close(Controller, PciIoGuid, Controller);
  Controllers.erase(Found);
  return EFI_SUCCESS;
}

// A null Child asks for the controller's own name. An unbound controller, or a child that is not
// one of its outputs, has no name.
std::optional<std::u16string> VideoDriver::ControllerName(EFI_HANDLE Controller,
                                                          EFI_HANDLE Child) const {
  auto Found = Controllers.find(Controller);
  if (Found == Controllers.end()) {
    return std::nullopt;
  }
  if (Child == nullptr) {
    return u"Display Controller";
  }
  for (const auto &Output : Found->second.Outputs) {
    if (Output->Handle == Child) {
      return u"Video Output";
    }
  }
  return std::nullopt;
}

// The pointer belongs to the output's child and is valid only until Stop removes that output.
const TextOutput *VideoDriver::OutputText(EFI_HANDLE Controller, UINT32 Adr) const {
  auto Found = Controllers.find(Controller);
  const OutputChild *Output = Found == Controllers.end() ? nullptr : FindOutput(Found->second, Adr);
  return Output == nullptr ? nullptr : Output->Text.get();
}

const GraphicsOutput *VideoDriver::OutputGraphics(EFI_HANDLE Controller, UINT32 Adr) const {
  auto Found = Controllers.find(Controller);
  const OutputChild *Output = Found == Controllers.end() ? nullptr : FindOutput(Found->second, Adr);
  return Output == nullptr ? nullptr : Output->Graphics.get();
}

// Started keeps start order across all controllers, so when the first output is removed the next
// oldest takes its place.
const GraphicsOutput *VideoDriver::PrimaryOutput() const {
  return Started.empty() ? nullptr : Started.front()->Graphics.get();
}

} // namespace hostdxe::console
