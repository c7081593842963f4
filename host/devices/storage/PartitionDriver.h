// SPDX-License-Identifier: MIT
//
// The partition driver: on a whole-disk Block I/O handle it reads the GPT
// (or else the MBR, or on a 2048-byte medium the El Torito catalog) and
// makes one child per partition or boot image, with the parent's device
// path plus a Hard Drive or CD-ROM node and a logical-partition Block I/O
// confined to the partition. A disk without partitions is left to the file
// system driver (Start answers EFI_NOT_FOUND).
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "host/devices/storage/BlockIoInterface.h"
#include "host/devices/storage/HostDriverBinding.h"
#include "host/devices/storage/StorageDevicePaths.h"
#include "host/devices/storage/StorageGuids.h"

namespace hostdxe::storage {

class PartitionDriver : public HostDriverBinding {
public:
  explicit PartitionDriver(EFI_BOOT_SERVICES *BootServices);

protected:
  // The partition driver names no controllers, so that a disk is named by
  // the controller driver that made it.
  const char16_t *DriverName() const override { return u"Partition Driver"; }
  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                  EFI_HANDLE *ChildHandleBuffer) override;

private:
  struct Child {
    EFI_HANDLE Handle = nullptr;
    DevicePathBytes Path;
    std::unique_ptr<BlockIoInterface> Io;
    std::vector<InterfacePair> Interfaces() {
      return {{&DevicePathGuid, AsDevicePath(Path)},
              {&BlockIoGuid, Io->BlockIo()},
              {&BlockIo2Guid, Io->BlockIo2()}};
    }
  };
  struct Disk {
    std::shared_ptr<BlockIoReader> Reader;
    std::vector<std::unique_ptr<Child>> Children;
  };

  EFI_STATUS AddChild(EFI_HANDLE Controller, Disk &Parent, const DevicePathBytes &ParentPath,
                      const std::vector<std::uint8_t> &Node, std::uint64_t StartLba,
                      std::uint64_t BlockCount, bool Removable, std::uint32_t MediaId);
  EFI_STATUS RemoveChild(EFI_HANDLE Controller, Child &Item);
  void CloseParent(EFI_HANDLE Controller);

  std::map<EFI_HANDLE, Disk> Disks;
};

} // namespace hostdxe::storage
