// SPDX-License-Identifier: MIT
#include "bootselect/flow/BootLaunch.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/String.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/LoadedImage.h"

static const EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static const EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static const EFI_GUID gLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

// The file a removable medium boots from on this architecture.
#pragma pack(push, 1)
struct REMOVABLE_MEDIA_FILE_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[22];
};
#pragma pack(pop)
static_assert(sizeof(REMOVABLE_MEDIA_FILE_NODE) == 0x30, "removable-media file node");

static const REMOVABLE_MEDIA_FILE_NODE gRemovableMediaFile = {
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {sizeof(REMOVABLE_MEDIA_FILE_NODE), 0}},
    u"\\EFI\\BOOT\\BOOTX64.EFI"};

const EFI_DEVICE_PATH_PROTOCOL *RemovableMediaFileNode(VOID) {
  return &gRemovableMediaFile.Header;
}

// LoadImage with the boot policy, as the boot manager loads every option. A
// refused image still gets a handle, which is released at once.
static EFI_STATUS LoadBootImage(IN EFI_DEVICE_PATH_PROTOCOL *Path, OUT EFI_HANDLE *Image) {
  *Image = NULL;
  EFI_STATUS Status = gBS->LoadImage(TRUE, gImageHandle, Path, NULL, 0, Image);
  if (EFI_ERROR(Status)) {
    if (*Image != NULL) {
      gBS->UnloadImage(*Image);
    }
    *Image = NULL;
  }
  return Status;
}

// The option's hard-drive node when the path starts with one (a short-form
// path that names the partition only), else NULL.
static const HARDDRIVE_DEVICE_PATH *ShortFormHardDrive(IN const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path->Type != MEDIA_DEVICE_PATH || Path->SubType != MEDIA_HARDDRIVE_DP ||
      DevicePathNodeLength(Path) < sizeof(HARDDRIVE_DEVICE_PATH)) {
    return NULL;
  }
  return (const HARDDRIVE_DEVICE_PATH *)Path;
}

static BOOLEAN IsSamePartition(IN const HARDDRIVE_DEVICE_PATH *A,
                               IN const HARDDRIVE_DEVICE_PATH *B) {
  return A->PartitionNumber == B->PartitionNumber && A->SignatureType == B->SignatureType &&
         MemCompare(A->Signature, B->Signature, sizeof(A->Signature)) == 0;
}

// The device path of the first partition whose last node names the same
// partition as Node. The path belongs to its handle; NULL when none matches.
static EFI_DEVICE_PATH_PROTOCOL *FindPartitionPath(IN const HARDDRIVE_DEVICE_PATH *Node) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gBlockIoGuid, NULL, &Count, &Handles))) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Found = NULL;
  for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
    EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
    EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gBlockIoGuid, (VOID **)&BlockIo)) ||
        BlockIo == NULL || BlockIo->Media == NULL || !BlockIo->Media->LogicalPartition ||
        EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gDevicePathGuid, (VOID **)&Path))) {
      continue;
    }
    const EFI_DEVICE_PATH_PROTOCOL *Last = DevicePathLastNode(Path);
    const HARDDRIVE_DEVICE_PATH *Partition = Last == NULL ? NULL : ShortFormHardDrive(Last);
    if (Partition != NULL && IsSamePartition(Partition, Node)) {
      Found = Path;
    }
  }
  PoolFree(Handles);
  return Found;
}

EFI_DEVICE_PATH_PROTOCOL *ExpandShortFormPath(IN const EFI_DEVICE_PATH_PROTOCOL *Path,
                                              OUT EFI_DEVICE_PATH_PROTOCOL **PartitionPath) {
  *PartitionPath = NULL;
  const HARDDRIVE_DEVICE_PATH *ShortForm = ShortFormHardDrive(Path);
  if (ShortForm == NULL) {
    return NULL;
  }
  *PartitionPath = FindPartitionPath(ShortForm);
  if (*PartitionPath == NULL) {
    return NULL;
  }
  return DevicePathAppend(*PartitionPath, DevicePathNextNode(&ShortForm->Header));
}

// Loads the option's image: its own path first. A short-form path names a
// partition by its hard-drive node only; it is expanded to the partition's
// full device path followed by the rest of the option's path (the file), so
// that the named loader boots. When that fails too, the removable-media file
// below the partition (or below the option's path when it was not expanded)
// is tried.
static EFI_STATUS LoadOptionImage(IN EFI_DEVICE_PATH_PROTOCOL *DevicePath, OUT EFI_HANDLE *Image) {
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePath;
  EFI_STATUS Status = LoadBootImage(Path, Image);
  if (!EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *PartitionPath = NULL;
  EFI_DEVICE_PATH_PROTOCOL *Expanded = ExpandShortFormPath(Path, &PartitionPath);
  if (PartitionPath != NULL) {
    Path = PartitionPath;
    Status = Expanded == NULL ? EFI_OUT_OF_RESOURCES : LoadBootImage(Expanded, Image);
    PoolFree(Expanded);
    if (!EFI_ERROR(Status)) {
      return Status;
    }
  }
  EFI_DEVICE_PATH_PROTOCOL *Removable =
      DevicePathAppendNode(Path, (const EFI_DEVICE_PATH_PROTOCOL *)&gRemovableMediaFile);
  if (Removable == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = LoadBootImage(Removable, Image);
  PoolFree(Removable);
  return Status;
}

EFI_STATUS BootUefiOption(IN EFI_DEVICE_PATH_PROTOCOL *DevicePath, IN UINT16 OptionNumber,
                          IN VOID *OptionalData OPTIONAL, IN UINTN OptionalDataSize) {
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = LoadOptionImage(DevicePath, &Image);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  Status = gBS->HandleProtocol(Image, &gLoadedImageGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status) || Loaded == NULL) {
    gBS->UnloadImage(Image);
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  // Only applications boot; a driver named by a boot option is not started.
  if (Loaded->ImageCodeType != EfiLoaderCode) {
    gBS->UnloadImage(Image);
    return EFI_UNSUPPORTED;
  }
  if (OptionalDataSize != 0) {
    Loaded->LoadOptionsSize = (UINT32)OptionalDataSize;
    Loaded->LoadOptions = OptionalData;
  }
  SignalReadyToBoot(OptionNumber);
  return gBS->StartImage(Image, NULL, NULL);
}
