// SPDX-License-Identifier: MIT
#include "bootselect/options/OptionVariables.h"

#include "bootselect/options/BootOptionVariableName.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/String.h"
#include "common/Variable.h"

// Stores boot configuration variables through three layers: a compare that skips unchanged writes,
// a retry that replaces a variable the store rejects, and a Boot#### writer that also clears the
// other spelling of the name. Each layer calls the one before it and passes its status upwards.
static const EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;

static BOOLEAN IsStoredAlready(IN const CHAR16 *Name, IN const EFI_GUID *Guid, IN UINT32 Attributes,
                               IN UINTN Size, IN const VOID *Data) {
  VOID *Stored = NULL;
  UINTN StoredSize = 0;
  UINT32 StoredAttributes = 0;
  EFI_STATUS Status = ReadVariableToPool(Name, Guid, &StoredAttributes, &StoredSize, &Stored);
  // For a deletion, "already stored" means that the variable is missing; any other read result
  // lets the delete go ahead.
  if (Size == 0) {
    PoolFree(Stored);
    return Status == EFI_NOT_FOUND;
  }
  // The sizes are compared before the bytes, so MemCompare does not run past the end of the stored
  // data.
  BOOLEAN Same = Status == EFI_SUCCESS && StoredAttributes == Attributes && StoredSize == Size &&
                 MemCompare(Stored, Data, Size) == 0;
  PoolFree(Stored);
  return Same;
}

EFI_STATUS WriteVariableIfChanged(IN const CHAR16 *Name, IN const EFI_GUID *Guid,
                                  IN UINT32 Attributes, IN UINTN Size, IN const VOID *Data) {
  if (IsStoredAlready(Name, Guid, Attributes, Size, Data)) {
    return EFI_SUCCESS;
  }
  return gRT->SetVariable((CHAR16 *)Name, (EFI_GUID *)Guid, Size == 0 ? 0 : Attributes, Size,
                          (VOID *)Data);
}

EFI_STATUS WriteVariableWithRetry(IN const CHAR16 *Name, IN const EFI_GUID *Guid,
                                  IN UINT32 Attributes, IN UINTN Size, IN const VOID *Data) {
  EFI_STATUS Status = WriteVariableIfChanged(Name, Guid, Attributes, Size, Data);
  if (Status == EFI_INVALID_PARAMETER) {
    // The result of the delete is ignored, because the status of the second write is what the
    // caller needs.
    gRT->SetVariable((CHAR16 *)Name, (EFI_GUID *)Guid, 0, 0, NULL);
    Status = gRT->SetVariable((CHAR16 *)Name, (EFI_GUID *)Guid, Attributes, Size, (VOID *)Data);
  }
  return Status;
}

EFI_STATUS WriteBootOptionVariable(IN UINT16 Number, IN BOOT_OPTION_NAME_CASE ReadAs, IN UINTN Size,
                                   IN const VOID *Data) {
  CHAR16 Name[9];
  FormatBootOptionName(Name, sizeof(Name), Number, BootOptionNameUpperCase);
  EFI_STATUS Status = WriteVariableWithRetry(Name, &gGlobalVariableGuid,
                                             BOOT_OPTION_VARIABLE_ATTRIBUTES, Size, Data);
  // An option read by its lower-case name, once stored under the upper-case
  // one, would otherwise be stored twice.
  CHAR16 LowerCase[9];
  FormatBootOptionName(LowerCase, sizeof(LowerCase), Number, BootOptionNameLowerCase);
  if (!EFI_ERROR(Status) && ReadAs == BootOptionNameLowerCase &&
      MemCompare(Name, LowerCase, sizeof(Name)) != 0) {
    gRT->SetVariable(LowerCase, (EFI_GUID *)&gGlobalVariableGuid, 0, 0, NULL);
  }
  return Status;
}
