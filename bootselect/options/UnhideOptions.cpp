// SPDX-License-Identifier: MIT
//
// Slot 49: the hide marker in front of an option's device paths is taken
// out again, so that the option is matched and written by its real path.
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionList.h"
#include "bootselect/options/OptionMarkers.h"
#include "common/Memory.h"
#include "common/String.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"
#include "uefi/LoadOption.h"
#include "uefi/PlatformGuids.h"

static const EFI_GUID gHideMarkerGuid = BOOT_OPTION_HIDE_MARKER_GUID;

static BOOLEAN StartsWithHideMarker(IN const BOOT_OPTION *Option) {
  if (Option->FilePathList == NULL ||
      Option->FilePathListLength < BOOT_OPTION_HIDE_MARKER_NODE_SIZE) {
    return FALSE;
  }
  const VENDOR_DEVICE_PATH *Node = (const VENDOR_DEVICE_PATH *)Option->FilePathList;
  return Node->Header.Type == HARDWARE_DEVICE_PATH && Node->Header.SubType == HW_VENDOR_DP &&
         DevicePathNodeLength(&Node->Header) >= BOOT_OPTION_HIDE_MARKER_NODE_SIZE &&
         MemCompare(&Node->Guid, &gHideMarkerGuid, sizeof(EFI_GUID)) == 0;
}

// The size of the first device path of the list, its end-of-path node
// included; 0 when it does not end inside the list.
static UINTN FirstPathSize(IN const BOOT_OPTION *Option) {
  UINTN Size = 0;
  if (!DevicePathIsWellFormedWithin(Option->FilePathList, (UINTN)Option->FilePathListLength,
                                    &Size)) {
    return 0;
  }
  return Size;
}

EFI_STATUS UnhideOptions(VOID) {
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    if (!StartsWithHideMarker(Option)) {
      continue;
    }
    UINTN MarkerSize = FirstPathSize(Option);
    if (MarkerSize != 0 && Option->FilePathListLength > MarkerSize) {
      CopyMem(Option->FilePathList, (UINT8 *)Option->FilePathList + MarkerSize,
              (UINTN)Option->FilePathListLength - MarkerSize);
      Option->FilePathListLength -= MarkerSize;
    }
    if (!IsLegacyBootOption(Option)) {
      Option->Attributes &= ~LOAD_OPTION_HIDDEN;
    }
  }
  return EFI_SUCCESS;
}
