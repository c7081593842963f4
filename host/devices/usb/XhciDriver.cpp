// SPDX-License-Identifier: MIT
#include "host/devices/usb/XhciDriver.h"

#include "host/devices/usb/UsbIoInterface.h"

namespace hostdxe::usb {

namespace {
// Binds to PCI functions of the USB host controller class and gives each drive's child a USB I/O
// interface instead of Block I/O. AddDriveInterfaces publishes the protocol and enters the drive
// in the shared media map; DriveRemoved takes that entry out again when the child goes.
constexpr UINT32 XhciDriverVersion = 0x30;
constexpr std::uint8_t SerialBusClass = 0x0C;
constexpr std::uint8_t UsbSubClass = 0x03;
constexpr std::uint8_t XhciInterface = 0x30;
constexpr EFI_GUID UsbIoGuid = EFI_USB_IO_PROTOCOL_GUID;
} // namespace

XhciDriver::XhciDriver(EFI_BOOT_SERVICES *BootServices,
                       const storage::StorageControllers &MachineControllers,
                       storage::UsbMediaMap &MediaMap)
    : DiskControllerDriver(BootServices, MachineControllers, storage::ControllerKind::Xhci,
                           XhciDriverVersion),
      Media(MediaMap) {}

bool XhciDriver::ClassMatches(std::uint8_t BaseClass, std::uint8_t SubClass,
                              std::uint8_t Interface) const {
  return BaseClass == SerialBusClass && SubClass == UsbSubClass && Interface == XhciInterface;
}

std::vector<std::uint8_t> XhciDriver::DriveNode(const storage::AttachedDrive &Drive) const {
  return storage::UsbNode(static_cast<std::uint8_t>(Drive.Port), 0);
}

void XhciDriver::AddDriveInterfaces(DriveChild &Child, const storage::AttachedDrive &Drive) {
  auto UsbIo = std::make_shared<UsbIoInterface>(Drive, Bs);
  Child.Interfaces.push_back({&UsbIoGuid, UsbIo->Protocol()});
  // The protocol pointer is the key under which DriveRemoved later finds this entry.
  Media.Add(UsbIo->Protocol(), UsbIo->Drive());
  // Interfaces holds only a raw pointer into the UsbIoInterface, so the child must keep the object
  // itself alive. The move comes last because UsbIo is still used above.
  Child.Objects.push_back(std::move(UsbIo));
}

void XhciDriver::DriveRemoved(DriveChild &Child) {
  for (const auto &[Guid, Interface] : Child.Interfaces) {
    if (*Guid == UsbIoGuid) {
      Media.Remove(static_cast<EFI_USB_IO_PROTOCOL *>(Interface));
    }
  }
}

} // namespace hostdxe::usb
