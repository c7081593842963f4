// SPDX-License-Identifier: MIT
//
// The ATA controller drivers. AHCI (class 01h/06h/01h) gives each drive a
// Sata(port,0xFFFF,0) child; IDE (class 01h/01h) an Ata(channel,device,0)
// child. Both children carry Block I/O and DiskInfo of their kind, whose
// IDENTIFY holds the drive's serial number at byte 20. The RAID driver
// (class 01h/04h) gives its drives the same children as AHCI and, as RAID
// drivers do, also holds the controller's device path by driver while it
// manages it: a controller whose hold the platform detached is its to bind
// again, and that connection only takes the hold back.
#pragma once

#include <set>

#include "host/devices/storage/DiskControllerDriver.h"

namespace hostdxe::storage {

class AhciDriver : public DiskControllerDriver {
public:
  AhciDriver(EFI_BOOT_SERVICES *BootServices, const StorageControllers &MachineControllers);

protected:
  // For drivers of SATA controllers in other modes, whose drives look the same.
  AhciDriver(EFI_BOOT_SERVICES *BootServices, const StorageControllers &MachineControllers,
             ControllerKind SataKind);
  const char16_t *DriverName() const override { return u"AHCI Bus Driver"; }
  std::u16string ControllerTitle(const StorageControllerDescription *) const override {
    return u"AHCI SATA Controller";
  }
  bool ClassMatches(std::uint8_t BaseClass, std::uint8_t SubClass,
                    std::uint8_t Interface) const override;
  std::vector<std::uint8_t> DriveNode(const AttachedDrive &Drive) const override;
  void AddDriveInterfaces(DriveChild &Child, const AttachedDrive &Drive) override;
};

class IdeDriver : public DiskControllerDriver {
public:
  IdeDriver(EFI_BOOT_SERVICES *BootServices, const StorageControllers &MachineControllers);

protected:
  const char16_t *DriverName() const override { return u"IDE Bus Driver"; }
  std::u16string ControllerTitle(const StorageControllerDescription *) const override {
    return u"IDE Controller";
  }
  bool ClassMatches(std::uint8_t BaseClass, std::uint8_t SubClass,
                    std::uint8_t Interface) const override;
  std::vector<std::uint8_t> DriveNode(const AttachedDrive &Drive) const override;
  void AddDriveInterfaces(DriveChild &Child, const AttachedDrive &Drive) override;
};

class RaidDriver : public AhciDriver {
public:
  RaidDriver(EFI_BOOT_SERVICES *BootServices, const StorageControllers &MachineControllers);

protected:
  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                  EFI_HANDLE *ChildHandleBuffer) override;
  const char16_t *DriverName() const override { return u"RAID Driver"; }
  std::u16string ControllerTitle(const StorageControllerDescription *) const override {
    return u"SATA RAID Controller";
  }
  bool ClassMatches(std::uint8_t BaseClass, std::uint8_t SubClass,
                    std::uint8_t Interface) const override;

private:
  // The controllers it manages, its hold on their paths taken or not.
  std::set<EFI_HANDLE> Managed;
};

} // namespace hostdxe::storage
