// SPDX-License-Identifier: MIT
//
// The last option steps: options without a device are deleted, new options
// are numbered and placed behind the option before them in their group,
// groups without members are deleted, and the sorted list is written back as
// Boot#### and BootOrder.
#include "bootselect/options/WriteBootOptions.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionList.h"
#include "bootselect/options/BootOptionVariableName.h"
#include "bootselect/options/OptionMarkers.h"
#include "bootselect/options/OptionVariables.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/String.h"
#include "common/Variable.h"
#include "uefi/LoadOption.h"

static const EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;

// Characters of "Boot####" and its terminator.
#define BOOT_OPTION_NAME_CHARS 9

EFI_STATUS DeleteLostOptions(VOID) {
  BOOT_OPTION *Option = mBootOptionList.Head;
  while (Option != NULL) {
    BOOT_OPTION *Next = Option->Next;
    if (!Option->IsGroup && Option->BbsEntry == NULL && Option->DeviceHandle == NULL) {
      DeleteBootOption(Option);
    }
    Option = Next;
  }
  return EFI_SUCCESS;
}

static BOOLEAN IsNumberInList(IN UINT16 Number) {
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    if (Option->OptionNumber == Number) {
      return TRUE;
    }
  }
  return FALSE;
}

static BOOLEAN IsNameStored(IN const CHAR16 *Name) {
  UINTN Size = 0;
  return gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&gGlobalVariableGuid, NULL, &Size, NULL) !=
         EFI_NOT_FOUND;
}

// TRUE when a Boot#### of Number is stored under either name the readers
// accept, whether or not BootOrder lists it: an OS keeps options outside
// BootOrder (a firmware updater started once through BootNext).
static BOOLEAN IsNumberStored(IN UINT16 Number) {
  CHAR16 Name[BOOT_OPTION_NAME_CHARS];
  FormatBootOptionName(Name, sizeof(Name), Number, BootOptionNameUpperCase);
  if (IsNameStored(Name)) {
    return TRUE;
  }
  FormatBootOptionName(Name, sizeof(Name), Number, BootOptionNameLowerCase);
  return IsNameStored(Name);
}

UINT16 FindFreeOptionNumber(VOID) {
  // The numbers above the highest one are used up; the lowest number from 1
  // on that neither an option of the list nor a stored Boot#### uses is
  // taken instead. 0 stays unassigned, as in the regular numbering.
  for (UINT32 Number = 1; Number < BOOT_OPTION_NUMBER_NONE; Number++) {
    if (!IsNumberInList((UINT16)Number) && !IsNumberStored((UINT16)Number)) {
      return (UINT16)Number;
    }
  }
  return BOOT_OPTION_NUMBER_NONE;
}

// The next number from *Next on that no stored Boot#### uses; numbers of the
// list are all below *Next. Past FFFEh a free number from 1 on is taken.
static UINT16 TakeNextNumber(IN OUT UINT32 *Next) {
  while (*Next < BOOT_OPTION_NUMBER_NONE) {
    UINT16 Number = (UINT16)(*Next)++;
    if (!IsNumberStored(Number)) {
      return Number;
    }
  }
  return FindFreeOptionNumber();
}

// New options are numbered above the highest number of the list, skipping
// the numbers of stored options that the list does not hold: a new option
// must never overwrite one of them.
EFI_STATUS NumberNewOptions(VOID) {
  UINT32 Next = 1;
  BOOLEAN Any = FALSE;
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    if (Option->OptionNumber != BOOT_OPTION_NUMBER_NONE &&
        (!Any || Option->OptionNumber + 1U > Next)) {
      Next = Option->OptionNumber + 1U;
      Any = TRUE;
    }
  }
  SortBootOptions(CompareByGroup);
  UINT32 Last = 0;
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    if (Option->OptionNumber != BOOT_OPTION_NUMBER_NONE) {
      // A numbered option that is still new was saved by a boot that a
      // power cut stopped before its BootOrder: it is placed as then.
      if (Option->Priority == BOOT_OPTION_PRIORITY_NEW) {
        Option->Priority = Last + 1;
      }
      Last = Option->Priority;
      continue;
    }
    // FFFFh marks an unnumbered option and is never given out.
    UINT16 Number = TakeNextNumber(&Next);
    if (Number == BOOT_OPTION_NUMBER_NONE) {
      continue;
    }
    Option->OptionNumber = Number;
    Option->Priority = Last + 1;
    Last = Option->Priority;
  }
  return EFI_SUCCESS;
}

EFI_STATUS DeleteEmptyGroups(VOID) {
  SortBootOptions(CompareByGroup);
  BOOT_OPTION *Option = mBootOptionList.Head;
  while (Option != NULL) {
    BOOT_OPTION *Next = Option->Next;
    if (Option->IsGroup && (Next == NULL || Next->Tag != Option->Tag)) {
      DeleteBootOption(Option);
    }
    Option = Next;
  }
  return EFI_SUCCESS;
}

static UINTN DescriptionSize(IN const BOOT_OPTION *Option) {
  return (StrLenBounded(Option->Description, STRING_MAX_LENGTH) + 1) * sizeof(CHAR16);
}

// Header, description and file path list of Option at Buffer (when not
// NULL); returns their size.
static UINTN PutLoadOptionBody(OUT UINT8 *Buffer OPTIONAL, IN const BOOT_OPTION *Option) {
  UINTN Description = DescriptionSize(Option);
  UINTN Size = sizeof(EFI_LOAD_OPTION_HEADER) + Description + (UINTN)Option->FilePathListLength;
  if (Buffer != NULL) {
    WriteUnaligned32(Buffer, Option->Attributes);
    Buffer[4] = (UINT8)Option->FilePathListLength;
    Buffer[5] = (UINT8)(Option->FilePathListLength >> 8);
    if (Option->Description != NULL) {
      CopyMem(Buffer + sizeof(EFI_LOAD_OPTION_HEADER), Option->Description, Description);
    } else {
      ZeroMem(Buffer + sizeof(EFI_LOAD_OPTION_HEADER), Description);
    }
    CopyMem(Buffer + sizeof(EFI_LOAD_OPTION_HEADER) + Description, Option->FilePathList,
            (UINTN)Option->FilePathListLength);
  }
  return Size;
}

static BOOLEAN IsMemberOf(IN const BOOT_OPTION *Candidate, IN const BOOT_OPTION *Group) {
  return Candidate != NULL && Candidate->OptionNumber == Group->OptionNumber;
}

UINTN BuildStoredOption(IN const BOOT_OPTION *Option, OUT UINT8 *Buffer OPTIONAL) {
  BOOLEAN WithMembers = Option->FirmwareManaged && IsMemberOf(Option->Next, Option);
  UINTN Size = PutLoadOptionBody(Buffer, Option);
  if (Option->FirmwareManaged) {
    if (Buffer != NULL) {
      WriteUnaligned32(Buffer + Size, WithMembers || Option->IsGroup ? BOOT_OPTION_MARKER_GROUP
                                                                     : BOOT_OPTION_MARKER_FIRMWARE);
    }
    Size += BOOT_OPTION_MARKER_SIZE;
  }
  if (WithMembers) {
    for (const BOOT_OPTION *Member = Option->Next; IsMemberOf(Member, Option);
         Member = Member->Next) {
      UINTN Start = Size;
      Size += BOOT_OPTION_MEMBER_HEADER_SIZE;
      Size += PutLoadOptionBody(Buffer == NULL ? NULL : Buffer + Size, Member);
      if (Buffer != NULL) {
        WriteUnaligned32(Buffer + Size, BOOT_OPTION_MARKER_FIRMWARE);
      }
      Size += BOOT_OPTION_MARKER_SIZE;
      if (Buffer != NULL && Member->OptionalDataSize != 0) {
        CopyMem(Buffer + Size, Member->OptionalData, (UINTN)Member->OptionalDataSize);
      }
      Size += (UINTN)Member->OptionalDataSize;
      if (Buffer != NULL) {
        WriteUnaligned32(Buffer + Start, BOOT_OPTION_MARKER_MEMBER);
        WriteUnaligned32(Buffer + Start + BOOT_OPTION_MARKER_SIZE, (UINT32)(Size - Start));
      }
    }
  }
  if (Buffer != NULL && Option->OptionalDataSize != 0) {
    CopyMem(Buffer + Size, Option->OptionalData, (UINTN)Option->OptionalDataSize);
  }
  return Size + (UINTN)Option->OptionalDataSize;
}

// BootFFFF, when BootOrder lists it, was read as an unnumbered option and has
// been given a new number (or, without a device, deleted with the lost
// options): the old variable goes, unless some option could not be numbered.
static VOID DeleteMovedBootFFFF(VOID) {
  for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
    if (Option->OptionNumber == BOOT_OPTION_NUMBER_NONE) {
      return;
    }
  }
  UINT8 *Order = NULL;
  UINTN Size = 0;
  if (ReadGlobalVariableAlloc(u"BootOrder", (VOID **)&Order, &Size) != EFI_SUCCESS) {
    return;
  }
  BOOLEAN Listed = FALSE;
  for (UINTN Offset = 0; Offset + 1 < Size; Offset += sizeof(UINT16)) {
    Listed = Listed || (Order[Offset] | (Order[Offset + 1] << 8)) == BOOT_OPTION_NUMBER_NONE;
  }
  PoolFree(Order);
  if (!Listed) {
    return;
  }
  static const BOOT_OPTION_NAME_CASE Cases[] = {BootOptionNameUpperCase, BootOptionNameLowerCase};
  for (UINTN Index = 0; Index < sizeof(Cases) / sizeof(Cases[0]); Index++) {
    CHAR16 Name[BOOT_OPTION_NAME_CHARS];
    FormatBootOptionName(Name, sizeof(Name), BOOT_OPTION_NUMBER_NONE, Cases[Index]);
    gRT->SetVariable(Name, (EFI_GUID *)&gGlobalVariableGuid, 0, 0, NULL);
  }
}

EFI_STATUS SaveBootOptions(VOID) {
  SortBootOptionsByPriority();
  DeleteMovedBootFFFF();
  if (mBootOptionList.Count == 0) {
    return WriteVariableIfChanged(u"BootOrder", &gGlobalVariableGuid,
                                  BOOT_OPTION_VARIABLE_ATTRIBUTES, 0, NULL);
  }
  UINT16 *BootOrder = (UINT16 *)PoolAlloc((UINTN)mBootOptionList.Count * sizeof(UINT16));
  if (BootOrder == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Written = 0;
  BOOT_OPTION *Option = mBootOptionList.Head;
  while (Option != NULL) {
    BOOT_OPTION *Next = Option->Next;
    if (Option->FilePathList == NULL || Option->FilePathListLength == 0 ||
        Option->OptionNumber == BOOT_OPTION_NUMBER_NONE) {
      Option = Next;
      continue;
    }
    UINTN Size = BuildStoredOption(Option, NULL);
    UINT8 *Stored = (UINT8 *)PoolAlloc(Size);
    if (Stored != NULL) {
      BuildStoredOption(Option, Stored);
      if (WriteBootOptionVariable(Option->OptionNumber, Option->StoredNameCase, Size, Stored) ==
          EFI_SUCCESS) {
        Option->StoredNameCase = BootOptionNameUpperCase;
        BootOrder[Written++] = Option->OptionNumber;
      }
      PoolFree(Stored);
    }
    if (Option->FirmwareManaged) {
      while (IsMemberOf(Next, Option)) {
        Next = Next->Next;
      }
    }
    Option = Next;
  }
  EFI_STATUS Status =
      WriteVariableWithRetry(u"BootOrder", &gGlobalVariableGuid, BOOT_OPTION_VARIABLE_ATTRIBUTES,
                             Written * sizeof(UINT16), BootOrder);
  PoolFree(BootOrder);
  return Status;
}
