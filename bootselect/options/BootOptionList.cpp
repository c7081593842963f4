// SPDX-License-Identifier: MIT
#include "bootselect/options/BootOptionList.h"

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionStrings.h"
#include "bootselect/options/OptionListLifecycle.h"
#include "common/Hii.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "uefi/DevicePath.h"
#include "uefi/LoadOption.h"

// Holds the two lists that the boot flow steps share and manages the records of the option list.
// Options enter through NewBootOption and leave through RemoveBootOption, which DeleteBootOption
// and RemoveAllBootOptions both use. InitBootOptionLists has to run before any step fills the
// lists.
BOOT_OPTION_LIST mBootOptionList = {};
BOOT_DEVICE_LIST mBootDeviceList = {};

static const EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;

// Characters of "Boot####" and its terminator.
#define BOOT_OPTION_NAME_CHARS 9

EFI_STATUS InitBootOptionLists(VOID) {
  // The strings serve the option names built later; without them names fall
  // back to what the devices report, so a failure here is not an error.
  PublishBootOptionStrings();
  // This forgets the records without freeing them, so the lists should hold none at this point.
  mBootOptionList = {};
  mBootDeviceList = {};
  return EFI_SUCCESS;
}

BOOT_OPTION *NewBootOption(IN OUT BOOT_OPTION_LIST *List) {
  BOOT_OPTION *Option = (BOOT_OPTION *)PoolAllocZeroed(sizeof(BOOT_OPTION));
  if (Option == NULL) {
    return NULL;
  }
  // Zeroed memory already gives NULL pointers and FALSE flags; the fields set here are those whose
  // starting value is not zero. Number 0, for instance, is the valid Boot0000.
  Option->Attributes = LOAD_OPTION_ACTIVE;
  Option->OptionNumber = BOOT_OPTION_NUMBER_NONE;
  Option->Priority = BOOT_OPTION_PRIORITY_NEW;
  Option->Tag = BOOT_OPTION_TAG_NONE;
  Option->BbsIndex = BOOT_OPTION_BBS_NONE;
  Option->Prev = List->Tail;
  if (List->Tail != NULL) {
    List->Tail->Next = Option;
  } else {
    List->Head = Option;
  }
  List->Tail = Option;
  List->Count++;
  return Option;
}

VOID UnlinkBootOption(IN OUT BOOT_OPTION_LIST *List, IN BOOT_OPTION *Option) {
  if (Option->Prev != NULL) {
    Option->Prev->Next = Option->Next;
  } else {
    List->Head = Option->Next;
  }
  if (Option->Next != NULL) {
    Option->Next->Prev = Option->Prev;
  } else {
    List->Tail = Option->Prev;
  }
  List->Count--;
}

VOID RemoveBootOption(IN OUT BOOT_OPTION_LIST *List, IN BOOT_OPTION *Option) {
  UnlinkBootOption(List, Option);
  PoolFree(Option->Description);
  PoolFree(Option->FilePathList);
  if (Option->OptionalDataSize != 0) {
    PoolFree(Option->OptionalData);
  }
  PoolFree(Option);
}

VOID DeleteBootOption(IN BOOT_OPTION *Option) {
  if (Option->OptionNumber != BOOT_OPTION_NUMBER_NONE) {
    CHAR16 Name[BOOT_OPTION_NAME_CHARS];
    FormatBootOptionName(Name, sizeof(Name), Option->OptionNumber, Option->StoredNameCase);
    gRT->SetVariable(Name, &gGlobalVariableGuid, 0, 0, NULL);
  }
  RemoveBootOption(&mBootOptionList, Option);
}

// Frees memory only; the stored Boot#### variables stay, unlike with DeleteBootOption.
VOID RemoveAllBootOptions(VOID) {
  while (mBootOptionList.Head != NULL) {
    RemoveBootOption(&mBootOptionList, mBootOptionList.Head);
  }
}

BOOLEAN IsLegacyBootOption(IN const BOOT_OPTION *Option) {
  // When a path list exists it alone decides, even if a BBS entry is set. A list too short for a
  // node header counts as not legacy.
  if (Option->FilePathList != NULL) {
    return Option->FilePathListLength >= sizeof(EFI_DEVICE_PATH_PROTOCOL) &&
           Option->FilePathList->Type == BBS_DEVICE_PATH;
  }
  return Option->BbsEntry != NULL;
}
