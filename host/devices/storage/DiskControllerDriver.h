// SPDX-License-Identifier: MIT
//
// The common part of the disk controller drivers (AHCI, IDE, NVMe, and the
// USB host controller): Supported accepts a PCI I/O handle of the
// controller's class; Start looks the handle's location up in the machine's
// controller list and makes one child per drive: the controller's device
// path plus the drive's node, Block I/O over the drive's medium, and what
// the controller kind adds (DiskInfo, USB I/O). Stop removes the children
// and whatever the kind installed on the controller itself.
#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "host/devices/storage/BlockIoInterface.h"
#include "host/devices/storage/HostDriverBinding.h"
#include "host/devices/storage/StorageControllers.h"
#include "host/devices/storage/StorageDevicePaths.h"
#include "uefi/Protocol/PciIo.h"

namespace hostdxe::storage {

class DiskControllerDriver : public HostDriverBinding {
public:
  DiskControllerDriver(EFI_BOOT_SERVICES *BootServices, const StorageControllers &Machine,
                       ControllerKind Kind, UINT32 Version);

protected:
  // One drive's child: its handle, path and the interfaces it carries. The
  // objects behind the interfaces live as long as the record.
  struct DriveChild {
    EFI_HANDLE Handle = nullptr;
    const AttachedDrive *Drive = nullptr;
    DevicePathBytes Path;
    std::unique_ptr<BlockIoInterface> Io;
    std::vector<std::shared_ptr<void>> Objects;
    std::vector<std::pair<const EFI_GUID *, VOID *>> Interfaces;
  };
  // What a controller kind installs on the controller handle itself.
  struct ControllerExtras {
    std::vector<std::shared_ptr<void>> Objects;
    std::vector<std::pair<const EFI_GUID *, VOID *>> Interfaces;
  };

  // The name of the controller itself; its drives are named by their model.
  virtual std::u16string ControllerTitle(const StorageControllerDescription *Controller) const = 0;
  std::optional<std::u16string> ControllerName(EFI_HANDLE Controller,
                                               EFI_HANDLE Child) const override;

  virtual bool ClassMatches(std::uint8_t BaseClass, std::uint8_t SubClass,
                            std::uint8_t Interface) const = 0;
  virtual std::vector<std::uint8_t> DriveNode(const AttachedDrive &Drive) const = 0;
  // Whether the drive is a block device of this controller (USB devices
  // get their Block I/O from the mass-storage driver instead).
  virtual bool GivesBlockIo() const { return true; }
  virtual void AddDriveInterfaces(DriveChild &Child, const AttachedDrive &Drive) {}
  // Called when a drive's child has been taken down, before it is freed.
  virtual void DriveRemoved(DriveChild &Child) {}
  virtual void AddControllerInterfaces(ControllerExtras &Extras,
                                       const StorageControllerDescription &Controller,
                                       const DevicePathBytes &ControllerPath) {}

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                  EFI_HANDLE *ChildHandleBuffer) override;

private:
  struct Bound {
    const StorageControllerDescription *Description = nullptr;
    ControllerExtras Extras;
    std::vector<std::unique_ptr<DriveChild>> Children;
  };

  EFI_STATUS AddDrive(EFI_HANDLE Controller, Bound &Entry, const DevicePathBytes &ControllerPath,
                      const AttachedDrive &Drive);
  void ReleaseController(EFI_HANDLE Controller);

  const StorageControllers &Machine;
  ControllerKind Kind;
  std::map<EFI_HANDLE, Bound> Controllers;
};

} // namespace hostdxe::storage
