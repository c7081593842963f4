// SPDX-License-Identifier: MIT
#include "host/devices/storage/UsbMassStorageDriver.h"

#include "host/devices/storage/StorageGuids.h"

namespace hostdxe::storage {

namespace {
// Binds to USB I/O handles that report the mass-storage class and have a registered drive, and
// puts Block I/O and Block I/O 2 on the same handle. Supported opens USB I/O just for the test and
// closes it again. Start repeats the test, keeps USB I/O open and records the drive with its
// interface object in Devices, where ControllerName and Stop find it.
constexpr UINT32 UsbMassStorageVersion = 0x20;
constexpr EFI_GUID UsbIoGuid = EFI_USB_IO_PROTOCOL_GUID;
} // namespace

UsbMassStorageDriver::UsbMassStorageDriver(EFI_BOOT_SERVICES *BootServices,
                                           const UsbMediaMap &MediaMap)
    : HostDriverBinding(BootServices, UsbMassStorageVersion), Media(MediaMap) {}

// Gives nullptr when the descriptor cannot be read, the class differs or the map has no entry. The
// drive belongs to whoever registered it, not to this driver.
const AttachedDrive *UsbMassStorageDriver::MassStorageDrive(EFI_USB_IO_PROTOCOL *UsbIo) const {
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  if (EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface)) ||
      Interface.InterfaceClass != USB_CLASS_MASS_STORAGE) {
    return nullptr;
  }
  return Media.Find(UsbIo);
}

std::optional<std::u16string> UsbMassStorageDriver::ControllerName(EFI_HANDLE Controller,
                                                                   EFI_HANDLE Child) const {
  auto Found = Devices.find(Controller);
  // Start makes no child handles, so there is no child to name.
  if (Child != nullptr || Found == Devices.end()) {
    return std::nullopt;
  }
  const std::string &Model = Found->second.Drive->Model;
  return std::u16string(Model.begin(), Model.end());
}

EFI_STATUS UsbMassStorageDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      Open(Controller, UsbIoGuid, &Interface, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  bool Supported = MassStorageDrive(static_cast<EFI_USB_IO_PROTOCOL *>(Interface)) != nullptr;
  // Released even on success, because Start opens the protocol BY_DRIVER again itself.
  Close(Controller, UsbIoGuid, Controller);
  return Supported ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS UsbMassStorageDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  if (Devices.contains(Controller)) {
    return EFI_ALREADY_STARTED;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      Open(Controller, UsbIoGuid, &Interface, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const AttachedDrive *Drive = MassStorageDrive(static_cast<EFI_USB_IO_PROTOCOL *>(Interface));
  if (Drive == nullptr) {
    Close(Controller, UsbIoGuid, Controller);
    return EFI_UNSUPPORTED;
  }
  auto Io = std::make_unique<BlockIoInterface>(Drive->Disk, BlockIoOptions{true, false, 0}, Bs);
  // A copy of the existing handle is passed in, so the protocols go onto the controller rather
  // than a new handle.
  EFI_HANDLE Handle = Controller;
  const InterfacePair Interfaces[] = {{&BlockIoGuid, Io->BlockIo()},
                                      {&BlockIo2Guid, Io->BlockIo2()}};
  Status = InstallAll(&Handle, Interfaces);
  if (EFI_ERROR(Status)) {
    Close(Controller, UsbIoGuid, Controller);
    return Status;
  }
  // Moving the unique_ptr leaves the object where it is, so the interface pointers just installed
  // stay valid.
  Devices[Controller] = {Drive, std::move(Io)};
  return EFI_SUCCESS;
}

EFI_STATUS UsbMassStorageDriver::Stop(EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  auto Found = Devices.find(Controller);
  if (Found == Devices.end()) {
    return EFI_DEVICE_ERROR;
  }
  const InterfacePair Interfaces[] = {{&BlockIoGuid, Found->second.Io->BlockIo()},
                                      {&BlockIo2Guid, Found->second.Io->BlockIo2()}};
  EFI_STATUS Status = UninstallAll(Controller, Interfaces);
  // On failure the record and the open USB I/O are kept, so the interfaces still in use keep their
  // object.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Close(Controller, UsbIoGuid, Controller);
  // Erasing destroys the Block I/O object, so it must come after the uninstall.
  Devices.erase(Found);
  return EFI_SUCCESS;
}

} // namespace hostdxe::storage
