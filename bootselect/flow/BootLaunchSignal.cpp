// SPDX-License-Identifier: MIT
#include "bootselect/flow/BootLaunch.h"
#include "bootselect/flow/PlatformSignals.h"
#include "common/ModuleGlobals.h"
#include "common/StatusCode.h"
#include "uefi/Event.h"
#include "uefi/GlobalVariables.h"
#include "uefi/Protocol/StatusCode.h"

// Prepares the hand-over to a boot target and answers, from a one-byte cache, whether Secure Boot
// is on.
#define BOOT_CURRENT_ATTRIBUTES (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
#define PROGRESS_READY_TO_BOOT  (EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_DXE_BS_PC_READY_TO_BOOT_EVENT)
#define NO_OPTION_NUMBER        0xFFFFU

static const EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;
static const EFI_GUID gReadyToBootGroup = EFI_EVENT_GROUP_READY_TO_BOOT;

UINT8 mSecureBootCache = SECURE_BOOT_CACHE_UNREAD;

VOID SignalReadyToBoot(IN UINT16 OptionNumber) {
  if (OptionNumber != NO_OPTION_NUMBER) {
    // Written before the event group runs, so its callbacks can already read which option is being
    // booted. Without the non-volatile attribute the value is gone after a reset.
    gRT->SetVariable(EFI_BOOT_CURRENT_VARIABLE_NAME, &gGlobalVariableGuid, BOOT_CURRENT_ATTRIBUTES,
                     sizeof(OptionNumber), &OptionNumber);
  }
  SignalEventGroup(&gReadyToBootGroup);
  ReportProgress(PROGRESS_READY_TO_BOOT);
}

BOOLEAN IsSecureBootEnabled(VOID) {
  if (mSecureBootCache == SECURE_BOOT_CACHE_UNREAD) {
    UINT8 Value = 0;
    UINTN Size = sizeof(Value);
    // A failed read, such as a missing variable or one larger than a byte, is cached as 0 and so
    // counts as off without another try.
    if (EFI_ERROR(gRT->GetVariable(EFI_SECURE_BOOT_VARIABLE_NAME, &gGlobalVariableGuid, NULL, &Size,
                                   &Value))) {
      Value = 0;
    }
    mSecureBootCache = Value;
  }
  return mSecureBootCache == 1;
}
