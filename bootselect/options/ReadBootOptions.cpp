// SPDX-License-Identifier: MIT
#include "bootselect/options/ReadBootOptions.h"

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionVariableName.h"
#include "bootselect/options/LoadOptionLayout.h"
#include "bootselect/options/OptionMarkers.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/String.h"
#include "common/Variable.h"
#include "uefi/GlobalVariables.h"
#include "uefi/LoadOption.h"

static const EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;

// Characters of "Boot####" and its terminator.
#define BOOT_OPTION_NAME_CHARS 9

// The driver writes members only one level deep. A stored option can nest
// group entries inside members as deep as its size allows; the recursion
// stops here so that such an option cannot exhaust the stack.
#define GROUP_NESTING_MAX 4

BOOLEAN IsValidLoadOption(IN const VOID *Buffer, IN UINTN Size) {
  return GetLoadOptionLayout(Buffer, Size, NULL);
}

static BOOT_OPTION *ParseNested(IN OUT BOOT_OPTION_LIST *List, IN UINT16 Number,
                                IN const VOID *Buffer, IN UINTN Size, IN OUT UINT32 *Priority,
                                IN UINTN Depth) {
  LOAD_OPTION_LAYOUT Layout;
  if (!GetLoadOptionLayout(Buffer, Size, &Layout)) {
    return NULL;
  }
  BOOT_OPTION *Option = NewBootOption(List);
  if (Option == NULL) {
    return NULL;
  }
  Option->Attributes = Layout.Attributes;
  Option->Description = (CHAR16 *)PoolAllocCopy(Layout.DescriptionSize, Layout.Description);
  Option->FilePathList =
      (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Layout.FilePathListLength, Layout.FilePathList);
  if (Option->Description == NULL || Option->FilePathList == NULL) {
    RemoveBootOption(List, Option);
    return NULL;
  }
  Option->FilePathListLength = Layout.FilePathListLength;
  Option->OptionNumber = Number;
  Option->IsGroupMember = Depth > 0;
  Option->Priority = *Priority;
  *Priority += BOOT_OPTION_PRIORITY_STEP;

  const UINT8 *Data = Layout.OptionalData;
  UINTN Left = Layout.OptionalDataSize;
  if (Left >= BOOT_OPTION_MARKER_SIZE) {
    UINT32 Marker = ReadUnaligned32(Data);
    if (Marker == BOOT_OPTION_MARKER_FIRMWARE) {
      Data += BOOT_OPTION_MARKER_SIZE;
      Left -= BOOT_OPTION_MARKER_SIZE;
      Option->FirmwareManaged = TRUE;
    } else if (Marker == BOOT_OPTION_MARKER_GROUP) {
      Data += BOOT_OPTION_MARKER_SIZE;
      Left -= BOOT_OPTION_MARKER_SIZE;
      Option->FirmwareManaged = TRUE;
      Option->IsGroup = TRUE;
      while (Depth < GROUP_NESTING_MAX && Left > BOOT_OPTION_MEMBER_HEADER_SIZE &&
             ReadUnaligned32(Data) == BOOT_OPTION_MARKER_MEMBER) {
        UINT32 EntryLength = ReadUnaligned32(Data + BOOT_OPTION_MARKER_SIZE);
        if (EntryLength < BOOT_OPTION_MEMBER_HEADER_SIZE || EntryLength > Left ||
            ParseNested(List, Number, Data + BOOT_OPTION_MEMBER_HEADER_SIZE,
                        EntryLength - BOOT_OPTION_MEMBER_HEADER_SIZE, Priority,
                        Depth + 1) == NULL) {
          break;
        }
        Data += EntryLength;
        Left -= EntryLength;
      }
    }
  }
  if (Left != 0) {
    Option->OptionalData = PoolAllocCopy(Left, Data);
    if (Option->OptionalData != NULL) {
      Option->OptionalDataSize = Left;
    }
  }
  return Option;
}

BOOT_OPTION *ParseLoadOption(IN OUT BOOT_OPTION_LIST *List, IN UINT16 Number, IN const VOID *Buffer,
                             IN UINTN Size, IN OUT UINT32 *Priority) {
  return ParseNested(List, Number, Buffer, Size, Priority, 0);
}

// One bit per option number.
#define OPTION_NUMBER_SET_BYTES (0x10000 / 8)

// The option number of a Boot#### name (either case of hexadecimal digits);
// FALSE for any other name.
static BOOLEAN BootOptionNumberOf(IN const CHAR16 *Name, OUT UINT16 *Number) {
  if (Name[0] != L'B' || Name[1] != L'o' || Name[2] != L'o' || Name[3] != L't' || Name[8] != 0) {
    return FALSE;
  }
  UINT16 Value = 0;
  for (UINTN Index = 4; Index < 8; Index++) {
    CHAR16 C = Name[Index];
    UINT16 Digit;
    if (C >= L'0' && C <= L'9') {
      Digit = (UINT16)(C - L'0');
    } else if (C >= L'A' && C <= L'F') {
      Digit = (UINT16)(C - L'A' + 10);
    } else if (C >= L'a' && C <= L'f') {
      Digit = (UINT16)(C - L'a' + 10);
    } else {
      return FALSE;
    }
    Value = (UINT16)(Value * 16 + Digit);
  }
  *Number = Value;
  return TRUE;
}

// Gives the records parsed from one stored option, the first one and its
// members, the case of the name it was read by.
static VOID NoteNameCase(IN BOOT_OPTION *First OPTIONAL, IN BOOT_OPTION_NAME_CASE Case) {
  for (BOOT_OPTION *Option = First; Option != NULL && Option->OptionNumber == First->OptionNumber;
       Option = Option->Next) {
    Option->StoredNameCase = Case;
  }
}

// The case of a Boot#### name as the readers use it: the upper-case name, or
// the lower-case one when no upper-case one of that number is stored. FALSE
// for a name the readers would not read (mixed digits, or a lower-case twin
// of a stored upper-case name, which is someone else's variable).
static BOOLEAN ReadableNameCase(IN const CHAR16 *Name, IN UINT16 Number,
                                OUT BOOT_OPTION_NAME_CASE *Case) {
  CHAR16 Expected[BOOT_OPTION_NAME_CHARS];
  FormatBootOptionName(Expected, sizeof(Expected), Number, BootOptionNameUpperCase);
  if (MemCompare(Name, Expected, sizeof(Expected)) == 0) {
    *Case = BootOptionNameUpperCase;
    return TRUE;
  }
  UINTN Size = 0;
  if (gRT->GetVariable(Expected, &gGlobalVariableGuid, NULL, &Size, NULL) != EFI_NOT_FOUND) {
    return FALSE;
  }
  FormatBootOptionName(Expected, sizeof(Expected), Number, BootOptionNameLowerCase);
  *Case = BootOptionNameLowerCase;
  return MemCompare(Name, Expected, sizeof(Expected)) == 0;
}

// TRUE when the optional data, found where the header and the description
// place it, starts with one of the driver's own markers. The device paths
// are not checked: an option of the driver's that has since been damaged
// still carries the marker.
static BOOLEAN CarriesFirmwareMarker(IN const VOID *Buffer, IN UINTN Size) {
  const UINT8 *Bytes = (const UINT8 *)Buffer;
  UINTN HeaderSize = sizeof(EFI_LOAD_OPTION_HEADER);
  if (Buffer == NULL || Size <= HeaderSize) {
    return FALSE;
  }
  UINTN FilePathListLength = ReadUnaligned16(Bytes + 4);
  if (FilePathListLength > Size - HeaderSize) {
    return FALSE;
  }
  UINTN DescriptionRoom = Size - HeaderSize - FilePathListLength;
  for (UINTN Offset = 0; Offset + sizeof(CHAR16) <= DescriptionRoom; Offset += sizeof(CHAR16)) {
    if (Bytes[HeaderSize + Offset] == 0 && Bytes[HeaderSize + Offset + 1] == 0) {
      UINTN Optional = HeaderSize + Offset + sizeof(CHAR16) + FilePathListLength;
      if (Size - Optional < BOOT_OPTION_MARKER_SIZE) {
        return FALSE;
      }
      UINT32 Marker = ReadUnaligned32(Bytes + Optional);
      return Marker == BOOT_OPTION_MARKER_FIRMWARE || Marker == BOOT_OPTION_MARKER_GROUP;
    }
  }
  return FALSE;
}

// Takes in the driver's own Boot#### options that BootOrder does not name.
// Saving writes every Boot#### before the BootOrder that names them, so a
// power cut in between leaves them unlisted; left out, they would be made
// again under new numbers beside the old ones on every interrupted boot.
// They come back as new options (the boot that made them did not finish):
// matching and the new-option placement treat them as that boot would have,
// and one whose device is gone is deleted with the lost options. One that is
// malformed is deleted, as it would be were it listed. Options an OS wrote
// and left out of BootOrder stay as they are.
//
// A variable is deleted only once the walk has moved past its name: the
// walk goes on from the name it was given, which must still exist.
static VOID AdoptUnlistedFirmwareOptions(IN const UINT8 *Listed) {
  UINTN Capacity = BOOT_OPTION_NAME_CHARS * sizeof(CHAR16) * 8;
  CHAR16 *Name = (CHAR16 *)PoolAllocZeroed(Capacity);
  if (Name == NULL) {
    return;
  }
  CHAR16 Malformed[BOOT_OPTION_NAME_CHARS];
  BOOLEAN DeleteMalformed = FALSE;
  EFI_GUID Guid;
  VOID *Option = NULL;
  for (;;) {
    UINTN Size = Capacity;
    EFI_STATUS Status = gRT->GetNextVariableName(&Size, Name, &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      CHAR16 *Larger = (CHAR16 *)PoolAllocZeroed(Size);
      if (Larger == NULL) {
        break;
      }
      CopyMem(Larger, Name, Capacity);
      PoolFree(Name);
      Name = Larger;
      Capacity = Size;
      continue;
    }
    if (DeleteMalformed) {
      gRT->SetVariable(Malformed, &gGlobalVariableGuid, 0, 0, NULL);
      DeleteMalformed = FALSE;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    UINT16 Number;
    BOOT_OPTION_NAME_CASE Case;
    if (Size < BOOT_OPTION_NAME_CHARS * sizeof(CHAR16) ||
        MemCompare(&Guid, &gGlobalVariableGuid, sizeof(EFI_GUID)) != 0 ||
        !BootOptionNumberOf(Name, &Number) || (Listed[Number / 8] & (1U << (Number % 8))) != 0 ||
        !ReadableNameCase(Name, Number, &Case)) {
      continue;
    }
    UINTN OptionSize = 0;
    PoolFree(Option);
    Option = NULL;
    if (EFI_ERROR(ReadVariableToPool(Name, &gGlobalVariableGuid, NULL, &OptionSize, &Option)) ||
        !CarriesFirmwareMarker(Option, OptionSize)) {
      continue;
    }
    if (!IsValidLoadOption(Option, OptionSize)) {
      CopyMem(Malformed, Name, sizeof(Malformed));
      DeleteMalformed = TRUE;
      continue;
    }
    UINT32 Priority = BOOT_OPTION_PRIORITY_STEP;
    BOOT_OPTION *First = ParseLoadOption(&mBootOptionList, Number, Option, OptionSize, &Priority);
    NoteNameCase(First, Case);
    for (BOOT_OPTION *Adopted = First; Adopted != NULL && Adopted->OptionNumber == Number;
         Adopted = Adopted->Next) {
      Adopted->Priority = BOOT_OPTION_PRIORITY_NEW;
    }
  }
  if (DeleteMalformed) {
    gRT->SetVariable(Malformed, &gGlobalVariableGuid, 0, 0, NULL);
  }
  PoolFree(Option);
  PoolFree(Name);
}

// Reads BootOrder and every Boot#### it names into the list, in BootOrder
// sequence, then the driver's own options it does not name (see above). A Boot#### that cannot be
// read stays stored and is skipped; one that is read but malformed is deleted. A number listed
// again is not read again: a second record of one option would follow the first with the same
// number, which is how a group's members are told apart, and the option
// would be saved as a group of copies of itself, growing on every boot. The
// repeated entry leaves BootOrder when the list is saved.
//   EFI_SUCCESS  BootOrder was read (the list may still be empty).
//   other        the status of reading BootOrder; nothing is read.
EFI_STATUS ReadBootOptions(VOID) {
  VOID *Order = NULL;
  UINTN OrderSize = 0;
  UINT8 Listed[OPTION_NUMBER_SET_BYTES];
  ZeroMem(Listed, sizeof(Listed));
  EFI_STATUS Status = ReadVariableToPool(EFI_BOOT_ORDER_VARIABLE_NAME, &gGlobalVariableGuid, NULL,
                                         &OrderSize, &Order);
  if (EFI_ERROR(Status)) {
    PoolFree(Order);
    AdoptUnlistedFirmwareOptions(Listed);
    return Status;
  }
  UINT32 Priority = BOOT_OPTION_PRIORITY_STEP;
  VOID *Option = NULL;
  UINTN Capacity = 0;
  UINTN Count = OrderSize / sizeof(UINT16);
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT8 *Entry = (const UINT8 *)Order + Index * sizeof(UINT16);
    UINT16 Number = (UINT16)(Entry[0] | (Entry[1] << 8));
    UINT8 Bit = (UINT8)(1U << (Number % 8));
    if ((Listed[Number / 8] & Bit) != 0) {
      continue;
    }
    Listed[Number / 8] |= Bit;
    CHAR16 Name[BOOT_OPTION_NAME_CHARS];
    BOOT_OPTION_NAME_CASE Case = BootOptionNameUpperCase;
    FormatBootOptionName(Name, sizeof(Name), Number, Case);
    UINTN Size = Capacity;
    Status = ReadVariableToPool(Name, &gGlobalVariableGuid, NULL, &Size, &Option);
    if (Status == EFI_NOT_FOUND) {
      Case = BootOptionNameLowerCase;
      FormatBootOptionName(Name, sizeof(Name), Number, Case);
      Size = Capacity;
      Status = ReadVariableToPool(Name, &gGlobalVariableGuid, NULL, &Size, &Option);
    }
    // The buffer is only known to be larger after a successful read.
    if (Option == NULL) {
      Capacity = 0;
    } else if (!EFI_ERROR(Status) && Size > Capacity) {
      Capacity = Size;
    }
    if (EFI_ERROR(Status)) {
      continue;
    }
    if (!IsValidLoadOption(Option, Size)) {
      gRT->SetVariable(Name, &gGlobalVariableGuid, 0, 0, NULL);
      continue;
    }
    NoteNameCase(ParseLoadOption(&mBootOptionList, Number, Option, Size, &Priority), Case);
  }
  PoolFree(Option);
  PoolFree(Order);
  AdoptUnlistedFirmwareOptions(Listed);
  return EFI_SUCCESS;
}
