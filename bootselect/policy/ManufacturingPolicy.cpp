// SPDX-License-Identifier: MIT
//
// The factory switch (slot 3). A freshly built board is in its open factory
// state: OemSecurebootStatus absent or 1, the manufacturing marker present.
// When a factory tool sets OemManufactureKey, one boot moves the board to
// its closed state: the Secure Boot set-up record is prepared (enabled with
// default-key provisioning pending in manufacturing mode, all off
// otherwise), the status becomes 0, the marker goes, and a cold reset makes
// the new state take effect. In the closed state a manufacturing-mode board
// clears the provisioning request once the platform's key provisioning has
// acted on it. Every read that fails counts as an absent variable.
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/policy/SecureBootSetup.h"
#include "common/HardwareAccess.h"
#include "common/ModuleGlobals.h"
#include "uefi/VariableGuids.h"

static const EFI_GUID gOemSecureBootStatusGuid = OEM_SECURE_BOOT_STATUS_VARIABLE_GUID;
static const EFI_GUID gOemManufactureKeyGuid = OEM_MANUFACTURE_KEY_VARIABLE_GUID;
static const EFI_GUID gOemManufactureModeGuid = OEM_MANUFACTURE_MODE_VARIABLE_GUID;
static const EFI_GUID gPlatformConfigurationChangeGuid =
    PLATFORM_CONFIGURATION_CHANGE_VARIABLE_GUID;
static const EFI_GUID gSecureBootSetupGuid = SECURE_BOOT_SETUP_VARIABLE_GUID;
static const EFI_GUID gSystemAccessGuid = SYSTEM_ACCESS_VARIABLE_GUID;

#define FACTORY_VARIABLE_ATTRIBUTES                                                                \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
// The value PlatformConfigurationChange holds while the factory state is open.
#define PLATFORM_CONFIGURATION_CHANGE_OPEN 2U

// Writes SystemAccess = 0, the access level every change of the Secure Boot
// set-up state is made at.
static EFI_STATUS WriteSystemAccess(VOID) {
  UINT8 Level = 0;
  return gRT->SetVariable((CHAR16 *)u"SystemAccess", (EFI_GUID *)&gSystemAccessGuid,
                          EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Level), &Level);
}

static VOID WriteManufactureMarker(VOID) {
  UINT8 Present = 1;
  gRT->SetVariable((CHAR16 *)MANUFACTURE_MARKER_NAME, (EFI_GUID *)&gOemManufactureKeyGuid,
                   FACTORY_VARIABLE_ATTRIBUTES, sizeof(Present), &Present);
}

static VOID DeleteManufactureMarker(VOID) {
  gRT->SetVariable((CHAR16 *)MANUFACTURE_MARKER_NAME, (EFI_GUID *)&gOemManufactureKeyGuid, 0, 0,
                   NULL);
}

static VOID ResetCold(VOID) {
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
}

// Reads the Secure Boot set-up record whole; FALSE when it cannot be read.
static BOOLEAN ReadSecureBootSetup(OUT UINT8 *Record, OUT UINT32 *Attributes, OUT UINTN *Size) {
  *Size = SECURE_BOOT_SETUP_RECORD_SIZE;
  return !EFI_ERROR(gRT->GetVariable((CHAR16 *)u"SecureBootSetup",
                                     (EFI_GUID *)&gSecureBootSetupGuid, Attributes, Size, Record));
}

static VOID WriteSecureBootSetup(IN UINT8 *Record, IN UINT32 Attributes, IN UINTN Size) {
  gRT->SetVariable((CHAR16 *)u"SecureBootSetup", (EFI_GUID *)&gSecureBootSetupGuid, Attributes,
                   Size, Record);
}

EFI_STATUS SetOemSecureBootStatus(IN UINT8 Value) {
  EFI_STATUS Status =
      gRT->SetVariable((CHAR16 *)u"OemSecurebootStatus", (EFI_GUID *)&gOemSecureBootStatusGuid,
                       FACTORY_VARIABLE_ATTRIBUTES, sizeof(Value), &Value);
  WriteSystemAccess();
  return Status;
}

VOID SetSecureBootSetupState(IN UINT8 Value) {
  UINT8 Record[SECURE_BOOT_SETUP_RECORD_SIZE] = {0};
  UINT32 Attributes = 0;
  UINTN Size = 0;
  if (!ReadSecureBootSetup(Record, &Attributes, &Size)) {
    return;
  }
  Record[SECURE_BOOT_SETUP_ENABLE] = Value;
  Record[SECURE_BOOT_SETUP_KEY_MODE] = 0;
  Record[SECURE_BOOT_SETUP_DEFAULT_KEYS] = Value;
  WriteSecureBootSetup(Record, Attributes, Size);
}

VOID FinishDefaultKeyProvisioning(VOID) {
  UINT8 Record[SECURE_BOOT_SETUP_RECORD_SIZE] = {0};
  UINT32 Attributes = 0;
  UINTN Size = 0;
  if (!ReadSecureBootSetup(Record, &Attributes, &Size) || Record[SECURE_BOOT_SETUP_ENABLE] != 1 ||
      Record[SECURE_BOOT_SETUP_KEY_MODE] != 0 || Record[SECURE_BOOT_SETUP_DEFAULT_KEYS] != 1) {
    return;
  }
  Record[SECURE_BOOT_SETUP_DEFAULT_KEYS] = 0;
  WriteSystemAccess();
  WriteSecureBootSetup(Record, Attributes, Size);
  ResetCold();
}

BOOLEAN IsManufactureMode(VOID) {
  UINT8 Mode = 0;
  UINTN Size = sizeof(Mode);
  return !EFI_ERROR(gRT->GetVariable((CHAR16 *)u"OemManufactureMode",
                                     (EFI_GUID *)&gOemManufactureModeGuid, NULL, &Size, &Mode)) &&
         Mode == 1;
}

// While the factory state is open, PlatformConfigurationChange (when it
// exists) says so; an absent variable is not created.
static VOID MarkPlatformConfigurationOpen(VOID) {
  UINT32 Change = 0;
  UINT32 Attributes = 0;
  UINTN Size = sizeof(Change);
  if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"PlatformConfigurationChange",
                                 (EFI_GUID *)&gPlatformConfigurationChangeGuid, &Attributes, &Size,
                                 &Change))) {
    return;
  }
  Change = PLATFORM_CONFIGURATION_CHANGE_OPEN;
  gRT->SetVariable((CHAR16 *)u"PlatformConfigurationChange",
                   (EFI_GUID *)&gPlatformConfigurationChangeGuid, Attributes, Size, &Change);
}

// The reset guard register loses bits 15 and 22; the others keep their values.
static VOID ClearResetGuard(VOID) {
  UINT32 Guard = IoRead32(RESET_GUARD_REGISTER_PORT);
  IoWrite32(RESET_GUARD_REGISTER_PORT, Guard & ~RESET_GUARD_CLEAR_BITS);
}

EFI_STATUS ApplyManufacturingPolicy(VOID) {
  UINT8 FactoryStatus = 0;
  UINTN Size = sizeof(FactoryStatus);
  EFI_STATUS Status =
      gRT->GetVariable((CHAR16 *)u"OemSecurebootStatus", (EFI_GUID *)&gOemSecureBootStatusGuid,
                       NULL, &Size, &FactoryStatus);
  if (EFI_ERROR(Status)) {
    // Absent, or stored larger than one byte: the board is new.
    SetOemSecureBootStatus(OEM_SECURE_BOOT_STATUS_OPEN);
    WriteManufactureMarker();
  } else if (FactoryStatus != OEM_SECURE_BOOT_STATUS_OPEN) {
    // Closed: the manufacturing key is no longer looked at.
    DeleteManufactureMarker();
    if (IsManufactureMode()) {
      FinishDefaultKeyProvisioning();
    }
    return EFI_SUCCESS;
  } else {
    SetOemSecureBootStatus(OEM_SECURE_BOOT_STATUS_OPEN);
    WriteManufactureMarker();
    MarkPlatformConfigurationOpen();
  }

  UINT8 Key = 0;
  UINT32 KeyAttributes = 0;
  Size = sizeof(Key);
  if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"OemManufactureKey",
                                 (EFI_GUID *)&gOemManufactureKeyGuid, &KeyAttributes, &Size,
                                 &Key)) ||
      Key == 0) {
    return EFI_SUCCESS;
  }
  SetSecureBootSetupState(IsManufactureMode() ? 1 : 0);
  Status = SetOemSecureBootStatus(OEM_SECURE_BOOT_STATUS_CLOSED);
  DeleteManufactureMarker();
  if (EFI_ERROR(Status)) {
    // The next boot sees the open state again and repeats the switch.
    return Status;
  }
  ClearResetGuard();
  ResetCold();
  return EFI_SUCCESS;
}
