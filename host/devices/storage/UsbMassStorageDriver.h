// SPDX-License-Identifier: MIT
//
// USB mass storage: on a USB I/O handle whose interface is of the
// mass-storage class it installs Block I/O (removable media) over the
// device's medium. The USB host controller driver registers the medium of
// each device it makes in a UsbMediaMap, by the device's USB I/O interface;
// the bulk-only transport itself is not modelled.
#pragma once

#include <map>
#include <memory>

#include "host/devices/storage/BlockIoInterface.h"
#include "host/devices/storage/HostDriverBinding.h"
#include "host/devices/storage/StorageControllers.h"
#include "uefi/Protocol/UsbIo.h"

namespace hostdxe::storage {

class UsbMediaMap {
public:
  void Add(const EFI_USB_IO_PROTOCOL *UsbIo, const AttachedDrive &Drive) { Media[UsbIo] = &Drive; }
  void Remove(const EFI_USB_IO_PROTOCOL *UsbIo) { Media.erase(UsbIo); }
  const AttachedDrive *Find(const EFI_USB_IO_PROTOCOL *UsbIo) const {
    auto Found = Media.find(UsbIo);
    return Found == Media.end() ? nullptr : Found->second;
  }

private:
  std::map<const EFI_USB_IO_PROTOCOL *, const AttachedDrive *> Media;
};

class UsbMassStorageDriver : public HostDriverBinding {
public:
  UsbMassStorageDriver(EFI_BOOT_SERVICES *BootServices, const UsbMediaMap &Media);

protected:
  const char16_t *DriverName() const override { return u"USB Mass Storage Driver"; }
  // A device is named by its product string.
  std::optional<std::u16string> ControllerName(EFI_HANDLE Controller,
                                               EFI_HANDLE Child) const override;
  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                  EFI_HANDLE *ChildHandleBuffer) override;

private:
  const AttachedDrive *MassStorageDrive(EFI_USB_IO_PROTOCOL *UsbIo) const;

  const UsbMediaMap &Media;
  struct Device {
    const AttachedDrive *Drive;
    std::unique_ptr<BlockIoInterface> Io;
  };
  std::map<EFI_HANDLE, Device> Devices;
};

} // namespace hostdxe::storage
