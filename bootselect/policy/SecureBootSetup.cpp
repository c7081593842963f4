// SPDX-License-Identifier: MIT
//
// Keeping Setup consistent with the Secure Boot set-up (slot 4): while
// Secure Boot is enabled, the one set-up option that cannot work with it is
// forced off; and a key-management request that the set-up screen left for
// the alternative key mode is run through the platform's key-management
// service. Either change takes effect after a cold reset.
#include "bootselect/policy/SecureBootSetup.h"
#include "bootselect/SetupOffsets.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "uefi/Protocol/Platform/KeyManagement.h"
#include "uefi/VariableGuids.h"

static const EFI_GUID gSetupGuid = SETUP_VARIABLE_GUID;
static const EFI_GUID gSecureBootSetupGuid = SECURE_BOOT_SETUP_VARIABLE_GUID;
static const EFI_GUID gSystemAccessGuid = SYSTEM_ACCESS_VARIABLE_GUID;
static const EFI_GUID gKeyManagementGuid = KEY_MANAGEMENT_PROTOCOL_GUID;

KEY_MANAGEMENT_PROTOCOL *mKeyManagementService = NULL;

// Runs the key-management service: Prepare, then (when it succeeded) Apply at
// SystemAccess level 0, which is removed again afterwards. Returns whether
// the keys were applied, and the last status in *Status.
static BOOLEAN RunKeyManagementService(IN KEY_MANAGEMENT_PROTOCOL *Service,
                                       OUT EFI_STATUS *Status) {
  *Status = Service->Prepare(Service);
  if (EFI_ERROR(*Status)) {
    return FALSE;
  }
  UINT8 Level = 0;
  gRT->SetVariable((CHAR16 *)u"SystemAccess", (EFI_GUID *)&gSystemAccessGuid,
                   EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Level), &Level);
  Service->Apply(Service);
  *Status = gRT->SetVariable((CHAR16 *)u"SystemAccess", (EFI_GUID *)&gSystemAccessGuid, 0, 0, NULL);
  return TRUE;
}

EFI_STATUS ApplySecureBootSetup(VOID) {
  UINT8 *Setup = (UINT8 *)PoolAllocZeroed(SETUP_IMAGE_SIZE);
  if (Setup == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 SetupAttributes = 0;
  UINTN SetupSize = SETUP_IMAGE_SIZE;
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)SETUP_VARIABLE_NAME, (EFI_GUID *)&gSetupGuid,
                                       &SetupAttributes, &SetupSize, Setup);
  if (EFI_ERROR(Status)) {
    // Also a Setup larger than the record: nothing of it is trusted.
    PoolFree(Setup);
    return Status;
  }
  UINT8 Record[SECURE_BOOT_SETUP_RECORD_SIZE] = {0};
  UINTN RecordSize = sizeof(Record);
  Status = gRT->GetVariable((CHAR16 *)u"SecureBootSetup", (EFI_GUID *)&gSecureBootSetupGuid, NULL,
                            &RecordSize, Record);
  if (EFI_ERROR(Status)) {
    PoolFree(Setup);
    return Status;
  }

  BOOLEAN Reset = FALSE;
  BOOLEAN SecureBootEnabled = Record[SECURE_BOOT_SETUP_ENABLE] == 1;
  // A Setup shorter than the offset leaves the byte at 0 in the zeroed buffer.
  if (SecureBootEnabled && Setup[SETUP_SECURE_BOOT_INCOMPATIBLE_OPTION_OFFSET] == 1) {
    Setup[SETUP_SECURE_BOOT_INCOMPATIBLE_OPTION_OFFSET] = 0;
    Status = gRT->SetVariable((CHAR16 *)SETUP_VARIABLE_NAME, (EFI_GUID *)&gSetupGuid,
                              SetupAttributes, SetupSize, Setup);
    Reset = !EFI_ERROR(Status);
  }

  Status =
      gBS->LocateProtocol((EFI_GUID *)&gKeyManagementGuid, NULL, (VOID **)&mKeyManagementService);
  if (EFI_ERROR(Status)) {
    mKeyManagementService = NULL;
  }
  if (mKeyManagementService != NULL && SecureBootEnabled &&
      Record[SECURE_BOOT_SETUP_KEY_MODE] != 0 && Setup[SETUP_KEY_SERVICE_REQUEST_OFFSET] == 1) {
    // The request byte stays as it is: the service owns it.
    if (RunKeyManagementService(mKeyManagementService, &Status)) {
      Reset = TRUE;
    }
  }
  PoolFree(Setup);
  if (Reset) {
    gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
  }
  return Status;
}
