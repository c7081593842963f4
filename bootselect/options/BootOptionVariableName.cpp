// SPDX-License-Identifier: MIT
#include "bootselect/options/BootOptionVariableName.h"
#include "common/Format.h"
#include "common/Variable.h"
#include "uefi/GlobalVariables.h"

static const EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;

// Formats the number as four upper-case digits, then lowers A to F on request, from index 4 on so
// that the B of "Boot" stays: 00AFh gives "Boot00AF" or "Boot00af".
VOID FormatBootOptionName(OUT CHAR16 *Name, IN UINTN NameSize, IN UINT16 Number,
                          IN BOOT_OPTION_NAME_CASE Case) {
  // The formatter writes hexadecimal digits in upper case only.
  UINTN Length = FormatUnicode(Name, NameSize, u"Boot%04X", Number);
  if (Case == BootOptionNameLowerCase) {
    for (UINTN Index = 0; Index < Length; Index++) {
      if (Index >= 4 && Name[Index] >= u'A' && Name[Index] <= u'F') {
        Name[Index] = (CHAR16)(Name[Index] - u'A' + u'a');
      }
    }
  }
}

EFI_STATUS ReadBootOptionVariableAlloc(IN UINT16 Number, OUT CHAR16 *Name, IN UINTN NameSize,
                                       OUT VOID **Data, OUT UINTN *Size) {
  FormatBootOptionName(Name, NameSize, Number, BootOptionNameUpperCase);
  EFI_STATUS Status = ReadVariableAlloc(Name, &gGlobalVariableGuid, Data, Size);
  if (Status == EFI_NOT_FOUND) {
    FormatBootOptionName(Name, NameSize, Number, BootOptionNameLowerCase);
    Status = ReadVariableAlloc(Name, &gGlobalVariableGuid, Data, Size);
  }
  return Status;
}
