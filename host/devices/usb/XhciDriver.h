// SPDX-License-Identifier: MIT
//
// The USB host controller driver (xHCI, class 0Ch/03h/30h): each device the
// machine plugs into a root port becomes a USB(port,0) child with USB I/O
// (device, configuration and string descriptors, the serial number among
// them). Its medium is registered for the mass-storage driver, which gives
// the child Block I/O when it is connected.
#pragma once

#include "host/devices/storage/DiskControllerDriver.h"
#include "host/devices/storage/UsbMassStorageDriver.h"

namespace hostdxe::usb {

class XhciDriver : public storage::DiskControllerDriver {
public:
  XhciDriver(EFI_BOOT_SERVICES *BootServices, const storage::StorageControllers &MachineControllers,
             storage::UsbMediaMap &Media);

protected:
  const char16_t *DriverName() const override { return u"USB xHCI Driver"; }
  std::u16string ControllerTitle(const storage::StorageControllerDescription *) const override {
    return u"USB xHCI Host Controller";
  }
  bool ClassMatches(std::uint8_t BaseClass, std::uint8_t SubClass,
                    std::uint8_t Interface) const override;
  std::vector<std::uint8_t> DriveNode(const storage::AttachedDrive &Drive) const override;
  bool GivesBlockIo() const override { return false; }
  void AddDriveInterfaces(DriveChild &Child, const storage::AttachedDrive &Drive) override;
  void DriveRemoved(DriveChild &Child) override;

private:
  storage::UsbMediaMap &Media;
};

} // namespace hostdxe::usb
