// SPDX-License-Identifier: MIT
#include "host/devices/storage/PartitionDriver.h"

#include <algorithm>

#include "host/devices/storage/ElTorito.h"
#include "host/devices/storage/PartitionTable.h"
#include "host/devices/storage/StorageError.h"
#include "host/devices/storage/StorageGuids.h"

namespace hostdxe::storage {

namespace {
// Splits a whole disk into child handles, one for each partition or boot image. Supported probes
// the disk, Start opens it by driver and has AddChild publish the children, and Stop removes them
// before the disk itself is released. Disks holds the reader and children of each started
// controller, and an entry lives until CloseParent erases it. Each child is also recorded as a
// user of the parent's Block I/O, a link that is made after the child is installed and closed
// before it is removed.
constexpr UINT32 PartitionDriverVersion = 0x20;
constexpr std::uint32_t CdBlockSize = 2048;
} // namespace

PartitionDriver::PartitionDriver(EFI_BOOT_SERVICES *BootServices)
    : HostDriverBinding(BootServices, PartitionDriverVersion) {}

EFI_STATUS PartitionDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Path = nullptr;
  EFI_STATUS Status =
      Open(Controller, DevicePathGuid, &Path, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Interface = nullptr;
  // Opening by driver fails when another driver already manages the disk, so such a disk is
  // declined here.
  Status = Open(Controller, BlockIoGuid, &Interface, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Io = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface);
  // Partitions are not searched for partitions of their own.
  bool WholeDisk = Io->Media != nullptr && !Io->Media->LogicalPartition;
  // The probe must give up its claim, because Start opens the same protocol by driver again.
  Close(Controller, BlockIoGuid, Controller);
  return WholeDisk ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS PartitionDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  if (Disks.contains(Controller)) {
    return EFI_ALREADY_STARTED;
  }
  VOID *PathInterface = nullptr;
  EFI_STATUS Status =
      Open(Controller, DevicePathGuid, &PathInterface, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Interface = nullptr;
  Status = Open(Controller, BlockIoGuid, &Interface, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    Close(Controller, DevicePathGuid, Controller);
    return Status;
  }
  auto *Io = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface);
  // This creates the map entry. The reference stays valid while other disks are added, but not
  // after CloseParent erases it.
  Disk &Entry = Disks[Controller];
  try {
    DevicePathBytes ParentPath =
        CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PathInterface));
    Entry.Reader = std::make_shared<BlockIoReader>(Io);
    bool Removable = Io->Media->RemovableMedia != 0;
    std::uint32_t MediaId = Io->Media->MediaId;
    // The result of AddChild is not examined: a partition whose child cannot be made is passed
    // over and the others still appear.
    for (const Partition &Part : ReadPartitions(*Entry.Reader)) {
      AddChild(Controller, Entry, ParentPath, HardDriveNode(Part), Part.StartLba, Part.BlockCount,
               Removable, MediaId);
    }
    // Boot images are a fallback for media on which no partition child was made.
    if (Entry.Children.empty() && Entry.Reader->BlockSize() == CdBlockSize) {
      for (const CdBootImage &Image : ReadElToritoImages(*Entry.Reader)) {
        AddChild(Controller, Entry, ParentPath, CdromNode(Image), Image.StartLba, Image.BlockCount,
                 Removable, MediaId);
      }
    }
  } catch (const StorageError &Error) {
    Status = Error.Status();
  }
  // One child is enough for success, even if a read error stopped the search later. Without any,
  // the disk is released so that another driver can open it.
  if (Entry.Children.empty()) {
    CloseParent(Controller);
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// The child is installed first because the parent link needs its handle; if the link fails, the
// installation is undone. The installed interfaces point into Item, whose heap address stays the
// same when the list grows.
EFI_STATUS PartitionDriver::AddChild(EFI_HANDLE Controller, Disk &Parent,
                                     const DevicePathBytes &ParentPath,
                                     const std::vector<std::uint8_t> &Node, std::uint64_t StartLba,
                                     std::uint64_t BlockCount, bool Removable,
                                     std::uint32_t MediaId) {
  auto Item = std::make_unique<Child>();
  Item->Path = AppendNode(ParentPath, Node);
  // The children are marked as logical partitions, which is what makes Supported decline them.
  BlockIoOptions Options{Removable, true, MediaId};
  Item->Io = std::make_unique<BlockIoInterface>(
      std::make_shared<BlockRange>(Parent.Reader, StartLba, BlockCount), Options, Bs);
  EFI_STATUS Status = InstallAll(&Item->Handle, Item->Interfaces());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *ParentIo = nullptr;
  Status =
      Open(Controller, BlockIoGuid, &ParentIo, Item->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    UninstallAll(Item->Handle, Item->Interfaces());
    return Status;
  }
  Parent.Children.push_back(std::move(Item));
  return EFI_SUCCESS;
}

// The link is closed while the child's handle still exists: removing its last interface destroys
// the handle, and CloseProtocol rejects an invalid one.
EFI_STATUS PartitionDriver::RemoveChild(EFI_HANDLE Controller, Child &Item) {
  Close(Controller, BlockIoGuid, Item.Handle);
  EFI_STATUS Status = UninstallAll(Item.Handle, Item.Interfaces());
  if (EFI_ERROR(Status)) {
    // Someone still holds the child: it stays, and so does its parent link.
    VOID *ParentIo = nullptr;
    Open(Controller, BlockIoGuid, &ParentIo, Item.Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  return Status;
}

// The caller must have removed the children first, since erasing the entry frees the objects
// behind their interfaces.
void PartitionDriver::CloseParent(EFI_HANDLE Controller) {
  Close(Controller, BlockIoGuid, Controller);
  Close(Controller, DevicePathGuid, Controller);
  Disks.erase(Controller);
}

// Works in two stages, as UEFI calls it: first with the children to remove, then with a count of
// zero to release the disk, which is refused while children remain.
EFI_STATUS PartitionDriver::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren,
                                 EFI_HANDLE *ChildHandleBuffer) {
  auto Found = Disks.find(Controller);
  if (Found == Disks.end()) {
    return EFI_DEVICE_ERROR;
  }
  auto &Children = Found->second.Children;
  if (NumberOfChildren == 0) {
    if (!Children.empty()) {
      return EFI_DEVICE_ERROR;
    }
    CloseParent(Controller);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
    auto Match = std::find_if(Children.begin(), Children.end(), [&](const auto &Item) {
      return Item->Handle == ChildHandleBuffer[Index];
    });
    // A handle that is not a child of this disk is ignored and does not count as an error.
    if (Match == Children.end()) {
      continue;
    }
    // A child still in use does not stop the loop. Of three children with the second one held, the
    // first and third go and the call returns EFI_DEVICE_ERROR.
    if (EFI_ERROR(RemoveChild(Controller, **Match))) {
      Status = EFI_DEVICE_ERROR;
      continue;
    }
    Children.erase(Match);
  }
  return Status;
}

} // namespace hostdxe::storage
