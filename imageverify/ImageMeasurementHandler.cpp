// SPDX-License-Identifier: MIT
#include "imageverify/ImageMeasurementHandler.h"

#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pcd.h"
#include "common/Pool.h"
#include "devicepath/DevicePathUtilities.h"
#include "imageverify/ImageInfo.h"
#include "imageverify/ImageOrigin.h"
#include "imageverify/ImageVerifyState.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/Platform/ImageMeasurement.h"
#include "uefi/Protocol/Tcg.h"

// Finds the image measurement service on first use, reads the headers of the buffered image
// through ReadImageInfo, and passes the linked address and subsystem to the service. Images that
// GetImageOrigin places in firmware stop before that. With a TPM in use, the disk's partition
// table is measured ahead of the image. MeasurePartitionTable calls through the cached service
// pointer, so the handler must have filled it first.
static const EFI_GUID gImageMeasurementGuid = IMAGE_MEASUREMENT_PROTOCOL_GUID;
static const EFI_GUID gMeasureTcgGuid = EFI_TCG_PROTOCOL_GUID;
static const EFI_GUID gMeasureBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;

static IMAGE_MEASUREMENT_PROTOCOL *mImageMeasurement = NULL;

VOID ResetImageMeasurement(VOID) {
  mImageMeasurement = NULL;
}

static BOOLEAN TpmInUse(VOID) {
  VOID *Tcg = NULL;
  // Either sign is enough: a TCG protocol that can be located or the platform setting.
  BOOLEAN TcgPresent = !EFI_ERROR(gBS->LocateProtocol(&gMeasureTcgGuid, NULL, &Tcg));
  BOOLEAN Setting = PcdGetBool(PCD_TOKEN_TPM_IN_USE);
  return Setting || TcgPresent;
}

// Asks for the partition table of the disk the image lies on: the path is
// cut before each hard drive node in turn until a block device there has
// had its partition table measured. Works on a private copy of the path.
static VOID MeasurePartitionTable(IN const EFI_DEVICE_PATH_PROTOCOL *PathCopy) {
  EFI_DEVICE_PATH_PROTOCOL *Disk = DevicePathDuplicateStrict(PathCopy);
  if (Disk == NULL) {
    return;
  }
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Disk; Node != NULL && !DevicePathIsEnd(Node);
       Node = (EFI_DEVICE_PATH_PROTOCOL *)NextNodeOrNull(Node)) {
    if (DevicePathNodeLength(Node) < END_DEVICE_PATH_LENGTH) {
      break;
    }
    if (!DevicePathNodeIs(Node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
      continue;
    }
    // Turning the hard drive node into an end node makes Disk name the whole device.
    Node->Type = END_DEVICE_PATH_TYPE;
    Node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    // LocateDevicePath advances the pointer it is given, so Disk itself stays at the start for
    // MeasureGpt and PoolFree.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Disk;
    EFI_HANDLE Device = NULL;
    BOOLEAN Measured =
        !EFI_ERROR(gBS->LocateDevicePath(&gMeasureBlockIoGuid, &Remaining, &Device)) &&
        mImageMeasurement->MeasureGpt(Disk) == EFI_SUCCESS;
    // Restored before moving on, or a later cut would still end at this node. The length was never
    // changed.
    Node->Type = MEDIA_DEVICE_PATH;
    Node->SubType = MEDIA_HARDDRIVE_DP;
    if (Measured) {
      break;
    }
  }
  PoolFree(Disk);
}

EFI_STATUS ImageMeasurementHandler(IN UINT32 AuthenticationStatus,
                                   IN const EFI_DEVICE_PATH_PROTOCOL *File OPTIONAL,
                                   IN VOID *FileBuffer OPTIONAL, IN UINTN FileSize,
                                   IN BOOLEAN BootPolicy) {
  (VOID) AuthenticationStatus;
  (VOID) BootPolicy;
  if (mImageMeasurement == NULL &&
      EFI_ERROR(gBS->LocateProtocol(&gImageMeasurementGuid, NULL, (VOID **)&mImageMeasurement))) {
    // Clearing the pointer lets the next image look for the service again.
    mImageMeasurement = NULL;
    return EFI_SUCCESS;
  }
  IMAGE_BUFFER Buffer = {FileBuffer, FileSize};
  IMAGE_INFO_RECORD Info;
  ZeroMem(&Info, sizeof(Info));
  Info.Handle = &Buffer;
  Info.Read = BufferImageRead;
  // Runs before the origin check, so unreadable headers are an error for firmware images too.
  EFI_STATUS Status = ReadImageInfo(&Info);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (File != NULL && GetImageOrigin(File) == IMAGE_ORIGIN_FIRMWARE) {
    return EFI_SUCCESS;
  }
  // A malformed path is measured as no path: its copy could not be walked safely.
  EFI_DEVICE_PATH_PROTOCOL *PathCopy = DevicePathDuplicateStrict(File);
  if (PathCopy != NULL && TpmInUse()) {
    MeasurePartitionTable(PathCopy);
  }
  // The service's status is not looked at: a failed measurement does not refuse the image.
  mImageMeasurement->MeasureImage(0, FileBuffer, FileSize, Info.ImageAddress, Info.ImageType, 0,
                                  PathCopy);
  PoolFree(PathCopy);
  return EFI_SUCCESS;
}
