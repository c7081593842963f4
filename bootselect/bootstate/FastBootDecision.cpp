// SPDX-License-Identifier: MIT
//
// The fast-boot decision (boot flow slot 21). Fast boot skips device
// discovery and option handling; it is tried only when the platform's
// policy enables it and nothing asks for a different boot (no BootNext, no
// capsule, no platform condition against it). Then the fast-boot table
// runs; its last step starts the remembered boot and does not come back.
// When a precondition or a step refuses, the closing steps undo what the
// attempt left behind and the normal boot flow goes on with slot 22.
#include "bootselect/bootstate/FastBootState.h"
#include "bootselect/bootstate/RecordLastBoot.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/flow/FastBootSteps.h"
#include "common/Hii.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pcd.h"
#include "common/Pool.h"
#include "uefi/GlobalVariables.h"
#include "uefi/Hob.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/Platform/BootOptionHook.h"

// TRUE while the platform wants no fast boot.
#define PCD_FAST_BOOT_PLATFORM_VETO 0x190
// OsIndications: a capsule waits on the EFI system partition.
#define OS_INDICATIONS_FILE_CAPSULE_DELIVERY 0x0000000000000004ULL

static const EFI_GUID gFastBootPolicyGuid = FAST_BOOT_POLICY_PROTOCOL_GUID;
static const EFI_GUID gFastBootServiceGuid = FAST_BOOT_SERVICE_PROTOCOL_GUID;
static const EFI_GUID gFastBootStepHookGuid = FAST_BOOT_STEP_HOOK_PROTOCOL_GUID;
static const EFI_GUID gBootOptionHookGuid = BOOT_OPTION_HOOK_PROTOCOL_GUID;
static const EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;
static const EFI_GUID gSetupGuid = SETUP_VARIABLE_GUID;

typedef BOOLEAN (*FAST_BOOT_PRECONDITION)(IN const UINT8 *Setup);

static BOOLEAN NoBootRequest(IN const UINT8 *Setup) {
  (VOID) Setup;
  if (!IsFastBootEnabled()) {
    return FALSE;
  }
  if (mBootMode == BOOT_ON_FLASH_UPDATE) {
    ResetFastBootRecord();
  }
  if (mFastBootPolicy->IgnoreHibernationRule == 0 && mBootMode == BOOT_ON_S4_RESUME &&
      IsBootRecordingEnabled()) {
    return mFastBootPolicy->ResumeFastBootCount > 0;
  }
  UINT16 BootNext = 0;
  UINTN Size = sizeof(BootNext);
  EFI_STATUS Status = gRT->GetVariable(EFI_BOOT_NEXT_VARIABLE_NAME,
                                       (EFI_GUID *)&gGlobalVariableGuid, NULL, &Size, &BootNext);
  return Status == EFI_NOT_FOUND;
}

static BOOLEAN HasCapsuleHob(VOID) {
  const UINT8 *Hob = (const UINT8 *)mHobList;
  while (Hob != NULL) {
    const EFI_HOB_GENERIC_HEADER *Header = (const EFI_HOB_GENERIC_HEADER *)Hob;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST ||
        Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return FALSE;
    }
    if (Header->HobType == EFI_HOB_TYPE_UEFI_CAPSULE) {
      return TRUE;
    }
    Hob += Header->HobLength;
  }
  return FALSE;
}

static BOOLEAN NoCapsule(IN const UINT8 *Setup) {
  (VOID) Setup;
  if (HasCapsuleHob()) {
    return FALSE;
  }
  UINT64 Indications = 0;
  UINTN Size = sizeof(Indications);
  return EFI_ERROR(gRT->GetVariable(EFI_OS_INDICATIONS_VARIABLE_NAME,
                                    (EFI_GUID *)&gGlobalVariableGuid, NULL, &Size, &Indications)) ||
         (Indications & OS_INDICATIONS_FILE_CAPSULE_DELIVERY) == 0;
}

static BOOLEAN NoPlatformVeto(IN const UINT8 *Setup) {
  (VOID) Setup;
  return PcdGetBool(PCD_FAST_BOOT_PLATFORM_VETO) != TRUE;
}

struct FAST_BOOT_PRECONDITION_ENTRY {
  FAST_BOOT_PRECONDITION Holds;
  UINTN Refusal; // what the step hook is told when it does not hold
};

static const FAST_BOOT_PRECONDITION_ENTRY mFastBootPreconditions[] = {
    {NoBootRequest, FAST_BOOT_END_BOOT_REQUEST},
    {NoCapsule, FAST_BOOT_END_CAPSULE},
    {NoPlatformVeto, FAST_BOOT_END_PLATFORM},
    {NULL, 0},
};

static FAST_BOOT_STEP_HOOK_PROTOCOL *LocateStepHook(VOID) {
  FAST_BOOT_STEP_HOOK_PROTOCOL *Hook = NULL;
  if (EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gFastBootStepHookGuid, NULL, (VOID **)&Hook))) {
    return NULL;
  }
  return Hook;
}

static VOID TellHookEnded(IN UINTN Where, IN EFI_STATUS Status) {
  FAST_BOOT_STEP_HOOK_PROTOCOL *Hook = LocateStepHook();
  if (Hook != NULL && Hook->Ended != NULL) {
    Hook->Ended(Hook, Where, Status);
  }
}

// Disconnects every USB host controller, with all its drivers and children.
static VOID DisconnectUsbHostControllers(VOID) {
  static const EFI_GUID PciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&PciIoGuid, NULL, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (IsPciDeviceOfClass(Handles[Index], PCI_CLASS_SERIAL, PCI_CLASS_SERIAL_USB)) {
      gBS->DisconnectController(Handles[Index], NULL, NULL);
    }
  }
  PoolFree(Handles);
}

static VOID RestoreUsbState(VOID) {
  if (mLegacyUsbRecord != NULL) {
    mLegacyUsbRecord->UsbDeviceState = mSavedUsbDeviceState;
  }
  if (!mFastBootUsbConnected) {
    return;
  }
  BOOT_OPTION_HOOK_PROTOCOL *Hook = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gBootOptionHookGuid, NULL, (VOID **)&Hook)) &&
      Hook != NULL && Hook->UsbService != NULL) {
    Hook->UsbService(mSavedUsbRecords, &mSavedUsbRecordCount, FAST_BOOT_USB_RESTORE);
  }
  DisconnectUsbHostControllers();
  PoolFree(mSavedUsbRecords);
  mSavedUsbRecords = NULL;
  mSavedUsbRecordCount = 0;
  mFastBootUsbConnected = FALSE;
}

// What every attempt ends with, refused or not: the record is reset, USB
// is put back as it was, and the package list of the fast path goes.
static VOID RunClosingSteps(VOID) {
  ResetFastBootRecord();
  if (mFastBootPolicy != NULL && mFastBootPolicy->UsbHandling == FAST_BOOT_USB_DISCONNECT) {
    RestoreUsbState();
  }
  if (mFastBootHiiHandle != NULL && mHiiDatabase != NULL) {
    mHiiDatabase->RemovePackageList(mHiiDatabase, mFastBootHiiHandle);
    if (gHiiHandle == mFastBootHiiHandle) {
      gHiiHandle = NULL;
    }
    mFastBootHiiHandle = NULL;
  }
}

// The fast-boot table, each step announced to the step hook; the status of
// the step that ended it (or of the last step) is returned with its number.
static EFI_STATUS RunFastBootTable(OUT UINTN *Step) {
  EFI_STATUS Status = EFI_SUCCESS;
  *Step = 0;
  for (UINTN Index = 0; gFastBootTable[Index] != NULL; Index++) {
    FAST_BOOT_STEP_HOOK_PROTOCOL *Hook = LocateStepHook();
    if (Hook != NULL && Hook->BeforeStep != NULL) {
      Hook->BeforeStep(Hook, Index + 1);
    }
    *Step = Index + 1;
    Status = gFastBootTable[Index]();
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  return Status;
}

EFI_STATUS TryFastBoot(VOID) {
  if (EFI_ERROR(
          gBS->LocateProtocol((EFI_GUID *)&gFastBootPolicyGuid, NULL, (VOID **)&mFastBootPolicy))) {
    mFastBootPolicy = NULL;
  }
  if (!IsFastBootEnabled()) {
    TellHookEnded(FAST_BOOT_END_NOT_ENABLED, EFI_UNSUPPORTED);
    return EFI_SUCCESS;
  }
  UINTN Size = sizeof(mFastBootSetup);
  EFI_STATUS Status =
      gRT->GetVariable(SETUP_VARIABLE_NAME, (EFI_GUID *)&gSetupGuid, NULL, &Size, mFastBootSetup);
  if (EFI_ERROR(Status)) {
    TellHookEnded(FAST_BOOT_END_NO_SETUP, Status);
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; mFastBootPreconditions[Index].Holds != NULL; Index++) {
    if (!mFastBootPreconditions[Index].Holds(mFastBootSetup)) {
      RunClosingSteps();
      TellHookEnded(mFastBootPreconditions[Index].Refusal, EFI_UNSUPPORTED);
      return EFI_SUCCESS;
    }
  }
  Status = gBS->LocateProtocol((EFI_GUID *)&gFastBootServiceGuid, NULL, (VOID **)&mFastBootService);
  if (EFI_ERROR(Status)) {
    mFastBootService = NULL;
    TellHookEnded(FAST_BOOT_END_NO_SERVICE, Status);
    return EFI_SUCCESS;
  }
  mFastBootPolicy->FastBootRunning = 1;
  UINTN Step = 0;
  Status = RunFastBootTable(&Step);
  RunClosingSteps();
  mFastBootPolicy->FastBootRunning = 0;
  TellHookEnded(Step, Status);
  return EFI_SUCCESS;
}
