// SPDX-License-Identifier: MIT
//
// Firmware-made options follow their devices: the name and the device paths
// of every matched one are built again, except for the loader options,
// which keep the name of their operating system.
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionList.h"
#include "bootselect/options/BootOptionNaming.h"
#include "bootselect/options/OsLoaderOptions.h"
#include "common/Pool.h"

EFI_STATUS RefreshFirmwareOptions(VOID) {
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    if (!Option->FirmwareManaged || (Option->DeviceHandle == NULL && Option->BbsEntry == NULL) ||
        Option->OptionNumber == BOOT_OPTION_NUMBER_NONE) {
      continue;
    }
    if (!IsLegacyBootOption(Option) && IsAnyKnownLoaderOption(Option)) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *OldPath = Option->FilePathList;
    UINT64 OldLength = Option->FilePathListLength;
    Option->FilePathList = NULL;
    Option->FilePathListLength = 0;
    if (BuildBootOptionPath(Option)) {
      PoolFree(OldPath);
    } else {
      PoolFree(Option->FilePathList);
      Option->FilePathList = OldPath;
      Option->FilePathListLength = OldLength;
    }
    CHAR16 *OldName = Option->Description;
    Option->Description = NULL;
    if (BuildOptionName(Option) != 0) {
      PoolFree(OldName);
    } else {
      PoolFree(Option->Description);
      Option->Description = OldName;
    }
  }
  return EFI_SUCCESS;
}
