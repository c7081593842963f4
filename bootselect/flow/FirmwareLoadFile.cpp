// SPDX-License-Identifier: MIT
//
// The firmware load file: a handle whose vendor media path lets boot options
// reach files stored in the firmware volumes (the built-in shell among them).
#include "bootselect/flow/FirmwareLoadFile.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootSelectState.h"
#include "common/ModuleGlobals.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"
#include "uefi/FirmwareVolume.h"
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/LoadFile.h"

// Installs a Load File protocol and a static vendor media path on a new handle, and answers its
// calls by reading a PE32 section from the firmware volumes. The file to read comes from the first
// node of the path passed in, with a fixed GUID as the default. The volumes are tried in the order
// of mFvHandles, a shared list that EndOfDxe fills, so a load can succeed only after that step.
static const EFI_GUID gLoadFileGuid = EFI_LOAD_FILE_PROTOCOL_GUID;
static const EFI_GUID gFirmwareVolume2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
static const EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static const EFI_GUID gBuiltInShellFileGuid = BUILT_IN_SHELL_FILE_GUID;

static EFI_LOAD_FILE_PROTOCOL gFirmwareLoadFile = {FirmwareLoadFile};

#pragma pack(push, 1)
// Packed because a device path is walked by adding each node's Length: End must start right where
// Vendor ends.
struct FIRMWARE_LOAD_FILE_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

static FIRMWARE_LOAD_FILE_DEVICE_PATH gFirmwareLoadFilePath = {
    {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     FIRMWARE_LOAD_FILE_MEDIA_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};

EFI_STATUS PublishFirmwareLoadFile(VOID) {
  EFI_HANDLE Handle = NULL;
  // The handle database keeps these two pointers, not copies, so both objects must be static.
  gBS->InstallMultipleProtocolInterfaces(&Handle, &gLoadFileGuid, &gFirmwareLoadFile,
                                         &gDevicePathGuid, &gFirmwareLoadFilePath, NULL);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FirmwareLoadFile(IN EFI_LOAD_FILE_PROTOCOL *This,
                                   IN EFI_DEVICE_PATH_PROTOCOL *FilePath, IN BOOLEAN BootPolicy,
                                   IN OUT UINTN *BufferSize, IN VOID *Buffer OPTIONAL) {
  if (BufferSize == NULL || (*BufferSize != 0 && Buffer == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_GUID *FileName = &gBuiltInShellFileGuid;
  if (FilePath != NULL && !DevicePathIsEnd(FilePath)) {
    // The type and length are checked before the cast, so FvFileName is read only from a node long
    // enough to hold it.
    if (FilePath->Type != MEDIA_DEVICE_PATH || FilePath->SubType != MEDIA_PIWG_FW_FILE_DP ||
        DevicePathNodeLength(FilePath) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
      return EFI_INVALID_PARAMETER;
    }
    FileName = &((const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *)FilePath)->FvFileName;
  }
  if (mFvHandles == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < mFvHandleCount; Index++) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = NULL;
    if (EFI_ERROR(
            Status = gBS->HandleProtocol(mFvHandles[Index], &gFirmwareVolume2Guid, (VOID **)&Fv))) {
      continue;
    }
    // With no caller buffer the volume only reports the size: it gets a
    // non-NULL placeholder and a size of 0.
    UINT8 Placeholder = 0;
    VOID *Target = Buffer != NULL ? Buffer : &Placeholder;
    // Target and Size are set again for each volume, so a failed read cannot pass a changed size
    // or pointer to the next one.
    UINTN Size = Buffer != NULL ? *BufferSize : 0;
    UINT32 AuthenticationStatus = 0;
    Status =
        Fv->ReadSection(Fv, FileName, EFI_SECTION_PE32, 0, &Target, &Size, &AuthenticationStatus);
    if (!EFI_ERROR(Status)) {
      *BufferSize = Size;
      // A warning status does not count as an error for EFI_ERROR, so a short buffer also ends the
      // search here. It is turned into the error that tells a LoadFile caller to allocate
      // *BufferSize bytes and call again.
      return Status == EFI_WARN_BUFFER_TOO_SMALL ? EFI_BUFFER_TOO_SMALL : Status;
    }
  }
  return Status;
}
