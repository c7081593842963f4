// SPDX-License-Identifier: MIT
//
// Slot 80: every option named in BootOrder is tried in turn until one takes
// control. The stored variables are read again here rather than the list,
// because they are what the earlier steps wrote.
#include "bootselect/flow/BootLaunch.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionVariableName.h"
#include "bootselect/options/LoadOptionLayout.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/Variable.h"
#include "uefi/GlobalVariables.h"

static const EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;

#define BOOT_OPTION_NAME_CHARS 15

// Reads Boot#### for Number into the reused buffer, by its upper-case name
// first and by its lower-case name when that fails.
static EFI_STATUS ReadBootOption(IN UINT16 Number, IN OUT VOID **Buffer, IN OUT UINTN *Capacity,
                                 OUT UINTN *Size) {
  CHAR16 Name[BOOT_OPTION_NAME_CHARS];
  FormatBootOptionName(Name, sizeof(Name), Number, BootOptionNameUpperCase);
  *Size = *Capacity;
  EFI_STATUS Status = ReadVariableToPool(Name, &gGlobalVariableGuid, NULL, Size, Buffer);
  if (EFI_ERROR(Status)) {
    FormatBootOptionName(Name, sizeof(Name), Number, BootOptionNameLowerCase);
    *Size = *Capacity;
    Status = ReadVariableToPool(Name, &gGlobalVariableGuid, NULL, Size, Buffer);
  }
  // The buffer is only known to be larger after a successful read.
  if (*Buffer == NULL) {
    *Capacity = 0;
  } else if (!EFI_ERROR(Status) && *Size > *Capacity) {
    *Capacity = *Size;
  }
  return Status;
}

// Returns the status of the last variable read: BootOrder's when it cannot
// be read (nothing is booted), else that of the last Boot#### read.
EFI_STATUS BootFromBootOrder(VOID) {
  VOID *Order = NULL;
  UINTN OrderSize = 0;
  EFI_STATUS Status = ReadVariableToPool(EFI_BOOT_ORDER_VARIABLE_NAME, &gGlobalVariableGuid, NULL,
                                         &OrderSize, &Order);
  if (EFI_ERROR(Status)) {
    PoolFree(Order);
    return Status;
  }
  VOID *Option = NULL;
  UINTN Capacity = 0;
  UINTN Count = OrderSize / sizeof(UINT16);
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT8 *Entry = (const UINT8 *)Order + Index * sizeof(UINT16);
    UINT16 Number = (UINT16)(Entry[0] | (Entry[1] << 8));
    UINTN Size = 0;
    Status = ReadBootOption(Number, &Option, &Capacity, &Size);
    if (EFI_ERROR(Status)) {
      continue;
    }
    // The option may have been written by anyone with runtime access since
    // the list was saved; one whose parts do not fit its size is not booted.
    LOAD_OPTION_LAYOUT Layout;
    if (!GetLoadOptionLayout(Option, Size, &Layout)) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Path = (EFI_DEVICE_PATH_PROTOCOL *)Layout.FilePathList;
    if (Path->Type == BBS_DEVICE_PATH) {
      BootLegacyOption((BBS_BBS_DEVICE_PATH *)Path, Number);
    } else {
      BootUefiOption(Path, Number, (VOID *)Layout.OptionalData, Layout.OptionalDataSize);
    }
  }
  PoolFree(Option);
  PoolFree(Order);
  return Status;
}
