// SPDX-License-Identifier: MIT
#include "bootselect/bootstate/FastBootDevice.h"

#include "bootselect/bootstate/FastBootState.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/ConsoleConnect.h"
#include "bootselect/options/BootOptionNaming.h"
#include "bootselect/options/OptionDevices.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/String.h"
#include "common/Variable.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/DiskInfo.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Protocol/SimpleFileSystem.h"

// Decides whether the remembered boot can be taken again, and leaves in module state what the
// launch will need. CheckFastBootDevice takes the path from the policy and picks one branch: the
// UEFI branch copies the stored load options, then proves that the loader's file opens; the legacy
// branch screens the path, finds the disk and compares serial numbers. Both ask the veto list only
// after their device lookups, and the first failing step ends the check. mFastBootLoadOptions and
// mFastBootDiskHandle carry the results to the launchers.
#define ATA_IDENTIFY_SIZE 512

static const EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static const EFI_GUID gFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
static const EFI_GUID gDiskInfoGuid = EFI_DISK_INFO_PROTOCOL_GUID;
static const EFI_GUID gDiskInfoIdeGuid = EFI_DISK_INFO_IDE_INTERFACE_GUID;
static const EFI_GUID gDiskInfoAhciGuid = EFI_DISK_INFO_AHCI_INTERFACE_GUID;
static const EFI_GUID gLegacyBiosGuid = EFI_LEGACY_BIOS_PROTOCOL_GUID;
static const EFI_GUID gFastBootVariableGuid = FAST_BOOT_VARIABLE_GUID;
static const EFI_GUID gFastBootVetoGuid = FAST_BOOT_VETO_PROTOCOL_GUID;

// The veto list. Platform modules add their callbacks by installing the
// fast-boot veto protocol; the list's entry asks every instance of it.
typedef BOOLEAN (*FAST_BOOT_VETO_CALLBACK)(VOID);

static BOOLEAN AskVetoProtocols(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gFastBootVetoGuid, NULL, &Count,
                                        &Handles))) {
    return FALSE;
  }
  BOOLEAN Vetoed = FALSE;
  for (UINTN Index = 0; Index < Count && !Vetoed; Index++) {
    FAST_BOOT_VETO_PROTOCOL *Veto = NULL;
    // An instance that cannot be opened or has no callback raises no objection, and the loop goes
    // on to the next one.
    if (!EFI_ERROR(
            gBS->HandleProtocol(Handles[Index], (EFI_GUID *)&gFastBootVetoGuid, (VOID **)&Veto)) &&
        Veto != NULL && Veto->Veto != NULL) {
      Vetoed = Veto->Veto(Veto);
    }
  }
  PoolFree(Handles);
  return Vetoed;
}

static const FAST_BOOT_VETO_CALLBACK mFastBootVetoList[] = {
    AskVetoProtocols,
    NULL,
};

BOOLEAN IsFastBootVetoed(VOID) {
  for (UINTN Index = 0; mFastBootVetoList[Index] != NULL; Index++) {
    if (mFastBootVetoList[Index]()) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS GetBbsTable(OUT EFI_LEGACY_BIOS_PROTOCOL **LegacyBios, OUT BBS_TABLE **Table,
                       OUT UINT16 *Count) {
  *Table = NULL;
  *Count = 0;
  EFI_STATUS Status = gBS->LocateProtocol((EFI_GUID *)&gLegacyBiosGuid, NULL, (VOID **)LegacyBios);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT16 HddCount = 0;
  HDD_INFO *HddInfo = NULL;
  Status = (*LegacyBios)->GetBbsInfo(*LegacyBios, &HddCount, &HddInfo, Count, Table);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A successful call can still bring back no entries; turning that into an error lets
  // LaunchLegacyFastBoot walk the table without a test of its own.
  return *Table == NULL || *Count == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS GetAtaDiskSerial(IN EFI_HANDLE Disk, OUT UINT8 Serial[FAST_BOOT_HDD_SERIAL_SIZE]) {
  EFI_DISK_INFO_PROTOCOL *DiskInfo = NULL;
  if (Disk == NULL ||
      EFI_ERROR(gBS->HandleProtocol(Disk, (EFI_GUID *)&gDiskInfoGuid, (VOID **)&DiskInfo)) ||
      DiskInfo == NULL ||
      (MemCompare(&DiskInfo->Interface, &gDiskInfoIdeGuid, sizeof(EFI_GUID)) != 0 &&
       MemCompare(&DiskInfo->Interface, &gDiskInfoAhciGuid, sizeof(EFI_GUID)) != 0)) {
    return EFI_UNSUPPORTED;
  }
  UINT8 *Identify = (UINT8 *)PoolAllocZeroed(ATA_IDENTIFY_SIZE);
  if (Identify == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Size goes in as the buffer's capacity and comes back as the number of bytes delivered. The
  // serial number ends at byte 20 + 20 = 40, so an answer of 39 bytes becomes EFI_DEVICE_ERROR and
  // Serial stays untouched.
  UINT32 Size = ATA_IDENTIFY_SIZE;
  EFI_STATUS Status = DiskInfo->Identify(DiskInfo, Identify, &Size);
  if (!EFI_ERROR(Status) && Size < ATA_IDENTIFY_SERIAL_OFFSET + FAST_BOOT_HDD_SERIAL_SIZE) {
    Status = EFI_DEVICE_ERROR;
  }
  if (!EFI_ERROR(Status)) {
    CopyMem(Serial, Identify + ATA_IDENTIFY_SERIAL_OFFSET, FAST_BOOT_HDD_SERIAL_SIZE);
  }
  PoolFree(Identify);
  return Status;
}

// A disk behind a SATA or ATAPI node was connected by the storage step
// already; every other path is connected here.
static VOID ConnectRememberedPath(IN EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (FindDevicePathNode(Path, MESSAGING_DEVICE_PATH, MSG_SATA_DP) == NULL &&
      FindDevicePathNode(Path, MESSAGING_DEVICE_PATH, MSG_ATAPI_DP) == NULL) {
    ConnectDevicePathFully(Path);
  }
}

static EFI_STATUS LocateBlockDevice(IN EFI_DEVICE_PATH_PROTOCOL *Path, OUT EFI_HANDLE *Handle) {
  // LocateDevicePath matches the longest leading part of the path that has a block device and
  // moves this pointer to the rest. The rest is dropped, so a path that goes on with a file node
  // after the partition still yields the partition's handle.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  *Handle = NULL;
  return gBS->LocateDevicePath((EFI_GUID *)&gBlockIoGuid, &Remaining, Handle);
}

static EFI_STATUS OpenFileReadOnly(IN EFI_HANDLE Device, IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = NULL;
  EFI_STATUS Status =
      gBS->HandleProtocol(Device, (EFI_GUID *)&gFileSystemGuid, (VOID **)&FileSystem);
  if (EFI_ERROR(Status) || FileSystem == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  CHAR16 *Name = CopyFilePathNodeName(Node);
  if (Name == NULL) {
    return EFI_DEVICE_ERROR;
  }
  EFI_FILE_PROTOCOL *Root = NULL;
  Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (!EFI_ERROR(Status) && Root != NULL) {
    EFI_FILE_PROTOCOL *File = NULL;
    Status = Root->Open(Root, &File, Name, EFI_FILE_MODE_READ, 0);
    if (!EFI_ERROR(Status) && File != NULL) {
      File->Close(File);
    }
    Root->Close(Root);
  }
  PoolFree(Name);
  return Status;
}

// The stored load options of the remembered loader, kept for the launch. A
// FastBootOption that is not a well-formed UEFI record refuses the fast
// boot: the launch could not give the loader what it was booted with.
static EFI_STATUS KeepStoredLoadOptions(VOID) {
  VOID *Data = NULL;
  UINTN Size = 0;
  EFI_STATUS Status =
      ReadVariableAlloc(FAST_BOOT_OPTION_VARIABLE_NAME, &gFastBootVariableGuid, &Data, &Size);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  FAST_BOOT_OPTION_LAYOUT Layout = {};
  Status = EFI_NOT_FOUND;
  if (ParseFastBootOption(Data, Size, TRUE, &Layout)) {
    // The old copy is released and pointer and size are cleared together. A repeated check
    // therefore does not leak it, and a record without load options leaves NULL and 0, which
    // LaunchUefiFastBoot takes as nothing to hand over.
    PoolFree(mFastBootLoadOptions);
    mFastBootLoadOptions = NULL;
    mFastBootLoadOptionsSize = 0;
    Status = EFI_SUCCESS;
    if (Layout.OptionalDataSize != 0) {
      // Layout.OptionalData points into Data, which is freed below, so the launch needs its own
      // copy. If the allocation fails, the size stays 0 and the fast boot is refused.
      mFastBootLoadOptions = PoolAllocCopy(Layout.OptionalDataSize, Layout.OptionalData);
      mFastBootLoadOptionsSize = mFastBootLoadOptions == NULL ? 0 : Layout.OptionalDataSize;
      Status = mFastBootLoadOptions == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
    }
  }
  PoolFree(Data);
  return Status;
}

static EFI_STATUS CheckUefiFastBootDevice(IN EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_STATUS Status = KeepStoredLoadOptions();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The built-in shell needs no block device or file lookup; for it only the load options and the
  // veto list decide.
  if (IsBuiltInShellPath(Path, DevicePathSize(Path))) {
    PublishFirmwareLoadFile();
  } else {
    ConnectRememberedPath(Path);
    EFI_HANDLE Device = NULL;
    Status = LocateBlockDevice(Path, &Device);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    EFI_DEVICE_PATH_PROTOCOL *FileNode =
        FindDevicePathNode(Path, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP);
    if (FileNode == NULL) {
      return EFI_DEVICE_ERROR;
    }
    Status = OpenFileReadOnly(Device, FileNode);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return IsFastBootVetoed() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// A legacy fast boot goes only to a disk: the path up to its first
// partition node must not lead through a network, a CD-ROM or a BBS node,
// nor through USB unless the policy handles USB.
static BOOLEAN IsLegacyDiskPath(IN const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // Nodes behind the first partition node are not judged. PCI, SATA, partition gives TRUE at the
  // partition; PCI, USB, partition gives FALSE at the USB node when the policy refuses USB. A path
  // without a partition node is walked to its end node, which the check in RememberedDevicePath
  // guarantees.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !DevicePathIsEnd(Node);
       Node = DevicePathNextNode(Node)) {
    if (IsNodeOf(Node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
      break;
    }
    if (IsNodeOf(Node, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP) ||
        IsNodeOf(Node, MEDIA_DEVICE_PATH, MEDIA_CDROM_DP) || Node->Type == BBS_DEVICE_PATH) {
      return FALSE;
    }
    if (IsNodeOf(Node, MESSAGING_DEVICE_PATH, MSG_USB_DP) &&
        mFastBootPolicy->UsbHandling == FAST_BOOT_USB_REFUSE_LEGACY) {
      return FALSE;
    }
  }
  return TRUE;
}

static BOOLEAN IsSameDiskSerial(IN EFI_HANDLE Disk) {
  UINT8 Serial[FAST_BOOT_HDD_SERIAL_SIZE] = {};
  EFI_STATUS Status = GetAtaDiskSerial(Disk, Serial);
  // This is the only status that passes without a comparison; any other failure to read the serial
  // number counts as a different disk.
  if (Status == EFI_UNSUPPORTED) {
    return TRUE; // no ATA disk information: nothing to compare
  }
  UINT8 Stored[FAST_BOOT_HDD_SERIAL_SIZE] = {};
  // GetVariable takes the capacity here and returns the stored length. A longer variable fails the
  // call and a shorter one fails the Size test, so only a value of exactly 20 bytes is compared.
  UINTN Size = sizeof(Stored);
  return !EFI_ERROR(Status) &&
         !EFI_ERROR(gRT->GetVariable(FAST_BOOT_HDD_SERIAL_VARIABLE_NAME,
                                     (EFI_GUID *)&gFastBootVariableGuid, NULL, &Size, Stored)) &&
         Size == sizeof(Stored) && MemCompare(Serial, Stored, sizeof(Stored)) == 0;
}

static EFI_STATUS CheckLegacyFastBootDevice(IN EFI_DEVICE_PATH_PROTOCOL *Path) {
  // Screening comes before connecting, so a path through a network node is turned down without
  // being connected.
  if (!IsLegacyDiskPath(Path)) {
    return EFI_NOT_FOUND;
  }
  ConnectRememberedPath(Path);
  // The handle goes straight into module state because FindDiskEntry later looks for it in the BBS
  // entries. It stays set when one of the checks below refuses the boot.
  EFI_STATUS Status = LocateBlockDevice(Path, &mFastBootDiskHandle);
  if (EFI_ERROR(Status)) {
    mFastBootDiskHandle = NULL;
    return Status;
  }
  VOID *LegacyBios = NULL;
  Status = gBS->LocateProtocol((EFI_GUID *)&gLegacyBiosGuid, NULL, &LegacyBios);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (IsFastBootVetoed()) {
    return EFI_NOT_FOUND;
  }
  // The serial number comes last, so a vetoed boot sends no identify request to the disk; a policy
  // that ignores serial numbers skips the request too.
  if (mFastBootPolicy->DiskSerialPolicy != FAST_BOOT_DISK_SERIAL_IGNORED &&
      !IsSameDiskSerial(mFastBootDiskHandle)) {
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CheckFastBootDevice(VOID) {
  EFI_DEVICE_PATH_PROTOCOL *Path = RememberedDevicePath();
  // NULL also covers a missing policy, which is why the branches below can read mFastBootPolicy
  // without a test.
  if (Path == NULL) {
    return EFI_NOT_FOUND;
  }
  return IsUefiFastBoot() ? CheckUefiFastBootDevice(Path) : CheckLegacyFastBootDevice(Path);
}
