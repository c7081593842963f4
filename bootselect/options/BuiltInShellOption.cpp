// SPDX-License-Identifier: MIT
//
// The built-in shell is offered as a boot option while Secure Boot is off
// and the shell image is in the firmware; under Secure Boot its option is
// removed.
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootLaunch.h"
#include "bootselect/flow/FirmwareLoadFile.h"
#include "bootselect/options/BootOptionList.h"
#include "bootselect/options/BootOptionNaming.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathUtilities.h"

static BOOT_OPTION *FindShellOption(VOID) {
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    if (IsBuiltInShellPath(Option->FilePathList, (UINTN)Option->FilePathListLength)) {
      return Option;
    }
  }
  return NULL;
}

EFI_STATUS AddBuiltInShellOption(VOID) {
  if (FindShellOption() != NULL || IsSecureBootEnabled()) {
    return EFI_SUCCESS;
  }
  static const EFI_GUID LoadFileGuid = EFI_LOAD_FILE_PROTOCOL_GUID;
  struct {
    VENDOR_DEVICE_PATH Vendor;
    EFI_DEVICE_PATH_PROTOCOL End;
  } ShellPath = {
      {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
       FIRMWARE_LOAD_FILE_MEDIA_GUID},
      {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};
  EFI_DEVICE_PATH_PROTOCOL *Remaining = &ShellPath.Vendor.Header;
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->LocateDevicePath((EFI_GUID *)&LoadFileGuid, &Remaining, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only a size query: the image itself is not read.
  UINTN Size = 0;
  if (FirmwareLoadFile(NULL, NULL, TRUE, &Size, NULL) != EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_FOUND;
  }
  BOOT_OPTION *Option = NewBootOption(&mBootOptionList);
  if (Option == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Option->DeviceHandle = Handle;
  Option->FirmwareManaged = TRUE;
  BuildOptionName(Option);
  if (!BuildBootOptionPath(Option)) {
    PoolFree(Option->FilePathList);
    Option->FilePathList = NULL;
    Option->FilePathListLength = 0;
  }
  // Matched in the next step like any stored option.
  Option->DeviceHandle = NULL;
  return EFI_SUCCESS;
}

EFI_STATUS RemoveShellOptionUnderSecureBoot(VOID) {
  if (!IsSecureBootEnabled()) {
    return EFI_SUCCESS;
  }
  BOOT_OPTION *Option = FindShellOption();
  if (Option != NULL) {
    DeleteBootOption(Option);
  }
  return EFI_SUCCESS;
}
