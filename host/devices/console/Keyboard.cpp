// SPDX-License-Identifier: MIT
#include "host/devices/console/Keyboard.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host/devices/storage/StorageGuids.h"
#include "uefi/DevicePath.h"

namespace hostdxe::console {

namespace {
// Puts a keyboard on a handle of its own for as long as the Keyboard object lives. The constructor
// builds the device path node by node, creates the TextInput that holds the keys to type, and
// installs the path and both input protocols together; the destructor takes the same three off
// again.
constexpr EFI_GUID TextInputGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
constexpr EFI_GUID TextInputExGuid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
// The PNP ID of a PCI root bridge, PNP0A03, in its compressed EISA form.
constexpr UINT32 PciRootHid = 0x0A0341D0;

template <typename Node> std::vector<std::uint8_t> NodeBytes(const Node &Value) {
  std::vector<std::uint8_t> Bytes(sizeof(Value));
  std::memcpy(Bytes.data(), &Value, sizeof(Value));
  return Bytes;
}
} // namespace

storage::DevicePathBytes PciDevicePath(std::uint32_t RootUid, std::uint8_t Device,
                                       std::uint8_t Function) {
  ACPI_HID_DEVICE_PATH Root{};
  // The length is stored low byte first; both nodes are far shorter than 256 bytes, so the high
  // byte is 0.
  Root.Header = {ACPI_DEVICE_PATH, ACPI_DP, {sizeof(Root), 0}};
  Root.HID = PciRootHid;
  Root.UID = RootUid;
  PCI_DEVICE_PATH Pci{};
  Pci.Header = {HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(Pci), 0}};
  Pci.Function = Function;
  Pci.Device = Device;
  return storage::AppendNode(storage::AppendNode(storage::EndPath(), NodeBytes(Root)),
                             NodeBytes(Pci));
}

Keyboard::Keyboard(EFI_BOOT_SERVICES *BootServices, const KeyboardDescription &Description)
    : Bs(BootServices) {
  DevicePath = storage::AppendNode(
      PciDevicePath(Description.RootUid, Description.Device, Description.Function),
      storage::UsbNode(Description.Port, 0));
  char Name[64];
  std::snprintf(Name, sizeof Name, "USB keyboard 00:%02X.%X port %u", Description.Device,
                Description.Function, Description.Port);
  Input = std::make_unique<TextInput>(Bs, Name, KeysOfText(Description.Keys), Description.Script);
  // A null handle asks the boot services for a new one. The path and Input are complete by now
  // because the handle database keeps their addresses: neither may be replaced while installed.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Bs->InstallMultipleProtocolInterfaces(
      &Handle, &storage::DevicePathGuid, storage::AsDevicePath(DevicePath), &TextInputGuid,
      Input->Protocol(), &TextInputExGuid, Input->ProtocolEx(), nullptr);
  if (EFI_ERROR(Status)) {
    throw std::runtime_error("keyboard: its handle could not be installed");
  }
  DeviceHandle = Handle;
}

Keyboard::~Keyboard() {
  // Names the same interface pointers as the installation, which is how the boot services find
  // them. This body runs before the members are destroyed, so Input and DevicePath still exist
  // here.
  Bs->UninstallMultipleProtocolInterfaces(
      DeviceHandle, &storage::DevicePathGuid, storage::AsDevicePath(DevicePath), &TextInputGuid,
      Input->Protocol(), &TextInputExGuid, Input->ProtocolEx(), nullptr);
}

} // namespace hostdxe::console
