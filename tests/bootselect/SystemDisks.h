// SPDX-License-Identifier: MIT
//
// SATA disks with a GPT EFI system partition, served by the host's partition
// and FAT drivers, for BootSelect's tests. Every disk attached stays alive
// (its Block I/O and device path are installed) until the fixture goes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>

#include "host/devices/storage/BlockIoInterface.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/devices/storage/FatDriver.h"
#include "host/devices/storage/PartitionDriver.h"
#include "host/devices/storage/StorageDevicePaths.h"
#include "host/devices/storage/StorageGuids.h"
#include "tests/bootselect/flow/DevicePathBytes.h"
#include "tests/support/FirmwareHost.h"

namespace hostdxe::testing {

class SystemDisks {
public:
  explicit SystemDisks(FirmwareHost &Host)
      : Firmware(Host), BS(Host.SystemTable()->BootServices), Partitions(BS), Fat(BS) {
    EXPECT_EQ(Partitions.Install(), EFI_SUCCESS);
    EXPECT_EQ(Fat.Install(), EFI_SUCCESS);
  }

  // Attaches a disk built from Spec at the SATA controller's next port (0
  // first) and returns its EFI system partition's handle, with the file
  // system connected; EspPath receives that partition's device path.
  EFI_HANDLE Attach(const storage::EfiSystemDiskSpec &Spec, Bytes &EspPath) {
    auto Device = storage::BuildEfiSystemDisk(Spec);
    const auto Port = static_cast<UINT8>(Disks.size());
    Disk &Added = Disks.emplace_back();
    Added.Path =
        Path({PciRootNode(0), PciNode(0x17, 0), Node(3, 0x12, {Port, 0, 0xFF, 0xFF, 0, 0})});
    Added.Io = std::make_unique<storage::BlockIoInterface>(Device, storage::BlockIoOptions{}, BS);
    EFI_HANDLE Handle =
        Firmware.Services().InstallProtocol(storage::DevicePathGuid, AsPath(Added.Path));
    Firmware.Services().InstallProtocol(storage::BlockIoGuid, Added.Io->BlockIo(), Handle);
    EXPECT_EQ(Connect(Partitions, Handle), EFI_SUCCESS);
    EFI_HANDLE Esp = PartitionOf(Added.Path);
    EXPECT_NE(Esp, nullptr);
    EXPECT_EQ(Connect(Fat, Esp), EFI_SUCCESS);
    VOID *Interface = nullptr;
    BS->HandleProtocol(Esp, &storage::DevicePathGuid, &Interface);
    EspPath = storage::CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface));
    return Esp;
  }

  // The last node of a partition's path: HD(...), the start of a short-form
  // path.
  static Bytes HardDriveNode(const Bytes &PartitionPath) {
    std::size_t Offset = 0, Last = 0;
    while (PartitionPath[Offset] != 0x7F) {
      Last = Offset;
      Offset += PartitionPath[Offset + 2] | (PartitionPath[Offset + 3] << 8);
    }
    return Bytes(PartitionPath.begin() + static_cast<std::ptrdiff_t>(Last),
                 PartitionPath.begin() + static_cast<std::ptrdiff_t>(Offset));
  }

private:
  struct Disk {
    Bytes Path;
    std::unique_ptr<storage::BlockIoInterface> Io;
  };

  static EFI_STATUS Connect(storage::HostDriverBinding &Driver, EFI_HANDLE Controller) {
    auto *Binding = Driver.Binding();
    EFI_STATUS Status = Binding->Supported(Binding, Controller, nullptr);
    return EFI_ERROR(Status) ? Status : Binding->Start(Binding, Controller, nullptr);
  }

  // The logical-partition Block I/O whose path lies below DiskPath.
  EFI_HANDLE PartitionOf(const Bytes &DiskPath) {
    const std::size_t Prefix = DiskPath.size() - 4; // without the end node
    for (EFI_HANDLE Candidate : Firmware.Services().FindHandles(storage::BlockIoGuid)) {
      VOID *Io = nullptr;
      VOID *Path = nullptr;
      BS->HandleProtocol(Candidate, &storage::BlockIoGuid, &Io);
      if (!static_cast<EFI_BLOCK_IO_PROTOCOL *>(Io)->Media->LogicalPartition ||
          EFI_ERROR(BS->HandleProtocol(Candidate, &storage::DevicePathGuid, &Path))) {
        continue;
      }
      Bytes Candidates = storage::CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path));
      if (Candidates.size() > Prefix &&
          std::equal(DiskPath.begin(), DiskPath.begin() + static_cast<std::ptrdiff_t>(Prefix),
                     Candidates.begin())) {
        return Candidate;
      }
    }
    return nullptr;
  }

  FirmwareHost &Firmware;
  EFI_BOOT_SERVICES *BS;
  storage::PartitionDriver Partitions;
  storage::FatDriver Fat;
  std::deque<Disk> Disks;
};

} // namespace hostdxe::testing
