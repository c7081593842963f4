// SPDX-License-Identifier: MIT
#include "host/devices/isa/IsaBridgeDriver.h"

#include <algorithm>
#include <cstring>

#include "host/devices/storage/StorageError.h"
#include "host/devices/storage/StorageGuids.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/Sio.h"

namespace hostdxe::isa {

namespace {
// Binds to PCI ISA bridges and publishes a handle for each legacy device configured behind them.
// Supported filters on the class code; Start opens PCI I/O, records the bridge in Controllers,
// looks up its description and calls AddChild per device. Stop undoes this through RemoveChild and
// doubles as Start's cleanup after a failure. Presence in Controllers is what marks a bridge as
// started, so the binding methods and ControllerName consult it first.
constexpr UINT32 IsaBridgeDriverVersion = 0x10;
constexpr std::uint8_t BridgeBaseClass = 0x06;
constexpr std::uint8_t IsaBridgeSubClass = 0x01;
constexpr EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
constexpr EFI_GUID SioGuid = EFI_SIO_PROTOCOL_GUID;

struct KindInfo {
  UINT32 PnpId;
  const char16_t *Name;
};
// In IsaDeviceKind order.
constexpr KindInfo Kinds[] = {{0x0501, u"Serial Port"},
                              {0x0400, u"Parallel Port"},
                              {0x0604, u"Floppy Controller"},
                              {0x0303, u"PS/2 Keyboard"},
                              {0x0F03, u"PS/2 Mouse"}};

// The super I/O interface is opaque to the boot flow, which only looks for
// the handles that carry it; one placeholder serves every child.
std::uint8_t SioPlaceholder = 0;

// HID holds the packed PNP number and UID the instance. EISA_PNP_ID puts the number in the upper
// 16 bits above the PNP vendor code, so 0x0501 becomes 0x050141D0. The node is 12 bytes, so its
// length fits the low length byte and the high one stays 0.
std::vector<std::uint8_t> AcpiNode(UINT32 PnpId, std::uint32_t Uid) {
  ACPI_HID_DEVICE_PATH Node{};
  Node.Header = {ACPI_DEVICE_PATH, ACPI_DP, {sizeof(Node), 0}};
  Node.HID = EISA_PNP_ID(PnpId);
  Node.UID = Uid;
  std::vector<std::uint8_t> Bytes(sizeof(Node));
  std::memcpy(Bytes.data(), &Node, sizeof(Node));
  return Bytes;
}
} // namespace

const std::vector<std::string> &IsaDeviceKindNames() {
  static const std::vector<std::string> Names = {"serial", "parallel", "floppy", "ps2-keyboard",
                                                 "ps2-mouse"};
  return Names;
}

IsaBridgeDriver::IsaBridgeDriver(EFI_BOOT_SERVICES *BootServices,
                                 std::vector<IsaBridgeDescription> List)
    : HostDriverBinding(BootServices, IsaBridgeDriverVersion), Bridges(std::move(List)) {}

// The first entry that matches wins, so a later duplicate is ignored. The result points into
// Bridges and holds only while that vector is unchanged.
const IsaBridgeDescription *IsaBridgeDriver::Describe(const storage::PciLocation &Where) const {
  for (const IsaBridgeDescription &Bridge : Bridges) {
    if (Bridge.Bus == Where.Bus && Bridge.Device == Where.Device &&
        Bridge.Function == Where.Function) {
      return &Bridge;
    }
  }
  return nullptr;
}

EFI_STATUS IsaBridgeDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  if (Controllers.contains(Controller)) {
    return EFI_ALREADY_STARTED;
  }
  PciClassCode Code;
  EFI_STATUS Status = ReadPciClassCode(Controller, Code);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Code.BaseClass == BridgeBaseClass && Code.SubClass == IsaBridgeSubClass ? EFI_SUCCESS
                                                                                 : EFI_UNSUPPORTED;
}

EFI_STATUS IsaBridgeDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  if (Controllers.contains(Controller)) {
    return EFI_ALREADY_STARTED;
  }
  PciController Opened;
  EFI_STATUS Status = OpenPciController(Controller, Opened);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The entry must exist before the first child is made, because Stop finds the bridge through it
  // when Start rolls back. It also stays for a bridge without children, which still holds PCI I/O
  // open.
  auto &Children = Controllers[Controller];
  const IsaBridgeDescription *Bridge = Describe(Opened.Location);
  try {
    storage::DevicePathBytes BridgePath = storage::CopyDevicePath(Opened.Path);
    std::map<IsaDeviceKind, std::uint32_t> Instances;
    // The conditional makes a temporary list, empty for an undescribed bridge, which the range
    // loop keeps alive.
    for (IsaDeviceKind Kind : Bridge ? Bridge->Devices : std::vector<IsaDeviceKind>{}) {
      // After a failure the remaining kinds are skipped and the failing status is kept. UIDs count
      // per kind from 0: serial, parallel, serial gets 0, 0, 1.
      if (!EFI_ERROR(Status)) {
        Status = AddChild(Controller, Children, BridgePath, Kind, Instances[Kind]++);
      }
    }
  } catch (const storage::StorageError &Error) {
    Status = Error.Status();
  }
  if (EFI_ERROR(Status)) {
    // Zero children asks for the full teardown. Stop's result is dropped so the caller sees the
    // original error, and Children must not be used after this call since its map entry may be
    // erased.
    Stop(Controller, 0, nullptr);
  }
  return Status;
}

EFI_STATUS IsaBridgeDriver::AddChild(EFI_HANDLE Controller,
                                     std::vector<std::unique_ptr<Child>> &Children,
                                     const storage::DevicePathBytes &BridgePath, IsaDeviceKind Kind,
                                     std::uint32_t Uid) {
  // The enum value is the index: Floppy is 2 and selects PNP number 0x0604.
  const KindInfo &Info = Kinds[static_cast<std::size_t>(Kind)];
  auto Made = std::make_unique<Child>();
  Made->Name = Info.Name;
  Made->Path = storage::AppendNode(BridgePath, AcpiNode(Info.PnpId, Uid));
  const InterfacePair Interfaces[] = {{&storage::DevicePathGuid, storage::AsDevicePath(Made->Path)},
                                      {&SioGuid, &SioPlaceholder}};
  EFI_STATUS Status = InstallAll(&Made->Handle, Interfaces);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *PciIo = nullptr;
  // Opening PCI I/O on behalf of the child records the parent-child link in the handle database.
  // It needs the child's handle, so it can only follow the install.
  Status = Open(Controller, PciIoGuid, &PciIo, Made->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    UninstallAll(Made->Handle, Interfaces);
    return Status;
  }
  Children.push_back(std::move(Made));
  return EFI_SUCCESS;
}

EFI_STATUS IsaBridgeDriver::RemoveChild(EFI_HANDLE Controller, Child &Gone) {
  // The link is dropped before the interfaces go, while the child handle is still valid. The pairs
  // below must name the same pointers AddChild installed, so Path may not change in between.
  Close(Controller, PciIoGuid, Gone.Handle);
  const InterfacePair Interfaces[] = {{&storage::DevicePathGuid, storage::AsDevicePath(Gone.Path)},
                                      {&SioGuid, &SioPlaceholder}};
  EFI_STATUS Status = UninstallAll(Gone.Handle, Interfaces);
  if (EFI_ERROR(Status)) {
    // The child lives on, so its link to the bridge is restored.
    VOID *PciIo = nullptr;
    Open(Controller, PciIoGuid, &PciIo, Gone.Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  return Status;
}

// Without a child list every child goes, then the bridge is let go; children
// still held by another driver keep it bound.
EFI_STATUS IsaBridgeDriver::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                                 EFI_HANDLE *ChildHandleBuffer) {
  auto Found = Controllers.find(Controller);
  if (Found == Controllers.end()) {
    return EFI_NOT_STARTED;
  }
  auto &Children = Found->second;
  auto Named = [&](const Child &Each) {
    return NumberOfChildren == 0 ||
           std::find(ChildHandleBuffer, ChildHandleBuffer + NumberOfChildren, Each.Handle) !=
               ChildHandleBuffer + NumberOfChildren;
  };
  EFI_STATUS Result = EFI_SUCCESS;
  for (auto It = Children.begin(); It != Children.end();) {
    if (!Named(**It)) {
      ++It;
    } else if (EFI_ERROR(RemoveChild(Controller, **It))) {
      Result = EFI_DEVICE_ERROR;
      ++It;
    } else {
      It = Children.erase(It);
    }
  }
  // A call that names children leaves the bridge started even when the last one goes; a later call
  // with zero children releases it.
  if (NumberOfChildren == 0 && Children.empty()) {
    Close(Controller, PciIoGuid, Controller);
    Controllers.erase(Found);
  }
  return Result;
}

std::optional<std::u16string> IsaBridgeDriver::ControllerName(EFI_HANDLE Controller,
                                                              EFI_HANDLE ChildHandle) const {
  auto Found = Controllers.find(Controller);
  if (Found == Controllers.end()) {
    return std::nullopt;
  }
  if (ChildHandle == nullptr) {
    return u"ISA Bridge";
  }
  for (const auto &Each : Found->second) {
    if (Each->Handle == ChildHandle) {
      return Each->Name;
    }
  }
  return std::nullopt;
}

} // namespace hostdxe::isa
