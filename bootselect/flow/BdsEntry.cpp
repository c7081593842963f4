// SPDX-License-Identifier: MIT
#include "bootselect/flow/BdsEntry.h"

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/flow/RecordLoaderStart.h"
#include "common/ModuleGlobals.h"
#include "common/ProtocolNotify.h"
#include "uefi/Protocol/Platform/BootSelectProtocols.h"

BOOT_FLOW_STEP_HOOK_PROTOCOL *mStepHook = NULL;

static const EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;
static const EFI_GUID gStepHookGuid = BOOT_FLOW_STEP_HOOK_PROTOCOL_GUID;

// Timeout is created with its default of 1 second when it is missing; any
// other answer (the variable exists, or the store fails) leaves it alone.
static VOID CreateTimeoutIfMissing(VOID) {
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(u"Timeout", &gGlobalVariableGuid, NULL, &Size, NULL);
  if (Status == EFI_NOT_FOUND) {
    UINT16 Timeout = 1;
    gRT->SetVariable(u"Timeout", &gGlobalVariableGuid,
                     EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                         EFI_VARIABLE_RUNTIME_ACCESS,
                     sizeof(Timeout), &Timeout);
  }
}

static VOID TakeHandleSnapshot(VOID) {
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &mBdsHandleCount, &mBdsHandles))) {
    mBdsHandleCount = 0;
    mBdsHandles = NULL;
  }
}

// The boot mode is the BootMode of the HOB list's first (phase hand-off) HOB.
static EFI_BOOT_MODE ReadBootMode(VOID) {
  const EFI_HOB_HANDOFF_INFO_TABLE *Handoff = (const EFI_HOB_HANDOFF_INFO_TABLE *)mHobList;
  if (Handoff == NULL || Handoff->Header.HobType != EFI_HOB_TYPE_HANDOFF ||
      Handoff->Header.HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
    return 0;
  }
  return Handoff->BootMode;
}

EFI_STATUS RunBootFlowTable(VOID) {
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Slot = 0; gBootFlowTable[Slot] != NULL; Slot++) {
    // The hook pointer is read again before every step: a step may change it.
    if (mStepHook != NULL) {
      mStepHook->BeforeStep(mStepHook);
    }
    Status = gBootFlowTable[Slot]();
  }
  return Status;
}

VOID EFIAPI BdsEntry(IN EFI_BDS_ARCH_PROTOCOL *This) {
  CreateTimeoutIfMissing();
  RegisterLoaderStartNotification();
  TakeHandleSnapshot();
  mBootMode = ReadBootMode();
  if (EFI_ERROR(gBS->LocateProtocol(&gStepHookGuid, NULL, (VOID **)&mStepHook))) {
    mStepHook = NULL;
  }
  RunBootFlowTable();
}
