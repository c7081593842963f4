// SPDX-License-Identifier: MIT
//
// Placement of the loader options made in this boot: where numbering put
// them (behind their neighbour), or, by the NewOptionPolicy variable, all of
// them first or all of them last.
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionList.h"
#include "bootselect/options/OsLoaderOptions.h"
#include "common/ModuleGlobals.h"
#include "uefi/VariableGuids.h"

#define NEW_OPTION_POLICY_FIRST 1
#define NEW_OPTION_POLICY_LAST  2

// Options demoted to the lowest priority (network options with the
// network-last switch on) keep it: the placement works below them, and its
// arithmetic stops short of that priority instead of wrapping to the front.
#define PLACEMENT_PRIORITY_MAX (BOOT_OPTION_PRIORITY_NEW - 1)

static UINT32 AddBelowDemoted(IN UINT32 Priority, IN UINT32 Amount) {
  if (Priority == BOOT_OPTION_PRIORITY_NEW) {
    return Priority;
  }
  return Priority > PLACEMENT_PRIORITY_MAX - Amount ? PLACEMENT_PRIORITY_MAX : Priority + Amount;
}

static VOID PlaceNewLoaderOptions(IN UINT32 Priority) {
  for (UINTN Index = 0; Index < mNewLoaderPathCount; Index++) {
    for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
      // An option belongs to a new loader when it still holds the very
      // buffer that loader detection made for it.
      if (Option->FilePathList == mNewLoaderPaths[Index]) {
        Option->Priority = Priority;
        Priority = AddBelowDemoted(Priority, 1);
      }
    }
  }
}

EFI_STATUS ApplyNewOptionPolicy(VOID) {
  if (mNewLoaderPathCount == 0) {
    ReleaseNewLoaderPaths();
    return EFI_SUCCESS;
  }
  static const EFI_GUID PolicyGuid = NEW_OPTION_POLICY_VARIABLE_GUID;
  UINT8 Policy = 0;
  UINTN Size = sizeof(Policy);
  if (gRT->GetVariable((CHAR16 *)u"NewOptionPolicy", (EFI_GUID *)&PolicyGuid, NULL, &Size,
                       &Policy) != EFI_SUCCESS) {
    Policy = 0;
  }
  if (Policy == NEW_OPTION_POLICY_FIRST) {
    UINT32 Lowest = BOOT_OPTION_PRIORITY_NEW;
    for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
      Lowest = Option->Priority < Lowest ? Option->Priority : Lowest;
    }
    for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
      Option->Priority = AddBelowDemoted(Option->Priority, (UINT32)mNewLoaderPathCount);
    }
    PlaceNewLoaderOptions(Lowest);
  } else if (Policy == NEW_OPTION_POLICY_LAST) {
    UINT32 Highest = 0;
    for (BOOT_OPTION *Option = mBootOptionList.Head; Option != NULL; Option = Option->Next) {
      if (Option->Priority != BOOT_OPTION_PRIORITY_NEW && Option->Priority > Highest) {
        Highest = Option->Priority;
      }
    }
    PlaceNewLoaderOptions(AddBelowDemoted(Highest, 1));
  }
  ReleaseNewLoaderPaths();
  return EFI_SUCCESS;
}
