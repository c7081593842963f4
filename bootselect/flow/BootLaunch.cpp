// SPDX-License-Identifier: MIT
//
// Slot 80: a one-shot BootNext request is tried first, then every active
// option named in BootOrder in turn until one takes control. The stored
// variables are read again here rather than the list, because they are what
// the earlier steps wrote.
#include "bootselect/flow/BootLaunch.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionVariableName.h"
#include "bootselect/options/LoadOptionLayout.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/Variable.h"
#include "uefi/GlobalVariables.h"
#include "uefi/LoadOption.h"

static const EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;

#define BOOT_OPTION_NAME_CHARS 15

// The buffer one option after the other is read into.
struct OPTION_BUFFER {
  VOID *Data;
  UINTN Capacity;
};

// Reads Boot#### for Number into the reused buffer, by its upper-case name
// first and by its lower-case name when that fails.
static EFI_STATUS ReadBootOption(IN UINT16 Number, IN OUT OPTION_BUFFER *Buffer, OUT UINTN *Size) {
  CHAR16 Name[BOOT_OPTION_NAME_CHARS];
  FormatBootOptionName(Name, sizeof(Name), Number, BootOptionNameUpperCase);
  *Size = Buffer->Capacity;
  EFI_STATUS Status = ReadVariableToPool(Name, &gGlobalVariableGuid, NULL, Size, &Buffer->Data);
  if (EFI_ERROR(Status)) {
    FormatBootOptionName(Name, sizeof(Name), Number, BootOptionNameLowerCase);
    *Size = Buffer->Capacity;
    Status = ReadVariableToPool(Name, &gGlobalVariableGuid, NULL, Size, &Buffer->Data);
  }
  // The buffer is only known to be larger after a successful read.
  if (Buffer->Data == NULL) {
    Buffer->Capacity = 0;
  } else if (!EFI_ERROR(Status) && *Size > Buffer->Capacity) {
    Buffer->Capacity = *Size;
  }
  return Status;
}

enum BOOT_ATTEMPT { BootAnyOption, BootActiveOptionOnly };

// Reads option Number and boots it; returns only when it did not take
// control. Returns the status of the variable read. An inactive option is
// only booted when it was asked for by name (BootNext): the boot manager
// does not start one of its own accord.
static EFI_STATUS TryBootOption(IN UINT16 Number, IN BOOT_ATTEMPT Attempt,
                                IN OUT OPTION_BUFFER *Buffer) {
  UINTN Size = 0;
  EFI_STATUS Status = ReadBootOption(Number, Buffer, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The option may have been written by anyone with runtime access since
  // the list was saved; one whose parts do not fit its size is not booted.
  LOAD_OPTION_LAYOUT Layout;
  if (!GetLoadOptionLayout(Buffer->Data, Size, &Layout)) {
    return Status;
  }
  if (Attempt == BootActiveOptionOnly && (Layout.Attributes & LOAD_OPTION_ACTIVE) == 0) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = (EFI_DEVICE_PATH_PROTOCOL *)Layout.FilePathList;
  if (Path->Type == BBS_DEVICE_PATH) {
    BootLegacyOption((BBS_BBS_DEVICE_PATH *)Path, Number);
  } else {
    BootUefiOption(Path, Number, (VOID *)Layout.OptionalData, Layout.OptionalDataSize);
  }
  return Status;
}

// BootNext is a one-shot request: it is deleted before the option it names
// is tried, so that an option that hangs or resets is not tried again on
// every boot. One that is not two bytes names nothing and is only deleted.
static VOID BootFromBootNext(IN OUT OPTION_BUFFER *Buffer) {
  UINT8 Value[sizeof(UINT16)];
  UINTN Size = sizeof(Value);
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)EFI_BOOT_NEXT_VARIABLE_NAME,
                                       (EFI_GUID *)&gGlobalVariableGuid, NULL, &Size, Value);
  if (Status == EFI_NOT_FOUND) {
    return;
  }
  gRT->SetVariable((CHAR16 *)EFI_BOOT_NEXT_VARIABLE_NAME, (EFI_GUID *)&gGlobalVariableGuid, 0, 0,
                   NULL);
  if (Status != EFI_SUCCESS || Size != sizeof(Value)) {
    return;
  }
  TryBootOption((UINT16)(Value[0] | (Value[1] << 8)), BootAnyOption, Buffer);
}

// Returns the status of the last variable read: BootOrder's when it cannot
// be read (nothing but BootNext is booted), else that of the last Boot####
// read.
EFI_STATUS BootFromBootOrder(VOID) {
  OPTION_BUFFER Buffer = {NULL, 0};
  BootFromBootNext(&Buffer);
  VOID *Order = NULL;
  UINTN OrderSize = 0;
  EFI_STATUS Status = ReadVariableToPool(EFI_BOOT_ORDER_VARIABLE_NAME, &gGlobalVariableGuid, NULL,
                                         &OrderSize, &Order);
  if (!EFI_ERROR(Status)) {
    UINTN Count = OrderSize / sizeof(UINT16);
    for (UINTN Index = 0; Index < Count; Index++) {
      const UINT8 *Entry = (const UINT8 *)Order + Index * sizeof(UINT16);
      Status = TryBootOption((UINT16)(Entry[0] | (Entry[1] << 8)), BootActiveOptionOnly, &Buffer);
    }
  }
  PoolFree(Buffer.Data);
  PoolFree(Order);
  return Status;
}
