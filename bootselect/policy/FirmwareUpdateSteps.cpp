// SPDX-License-Identifier: MIT
//
// Boot flow steps around the firmware image and a few Setup-driven platform
// duties: the handle cache, the firmware identifier (and, on a flash-update
// boot, the capsule step and a reset), the post delay, the first-boot
// marker with the platform's boot notification, and the Setup switch in
// front of the Driver####/SysPrep#### steps.
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/flow/LoadOptionSteps.h"
#include "bootselect/policy/FirmwareIdentity.h"
#include "bootselect/policy/FirmwareUpdate.h"
#include "bootselect/policy/SetupSwitches.h"
#include "common/Format.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pcd.h"
#include "common/Pool.h"
#include "common/Variable.h"
#include "uefi/Protocol/Platform/FirmwareUpdate.h"
#include "uefi/Protocol/Smbios.h"
#include "uefi/VariableGuids.h"

#define MICROSECONDS_PER_SECOND     1000000U
#define JUMPER_LOCK_DOWN_ATTRIBUTES (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
#define BOOT_STATE_ATTRIBUTES       (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)

static const EFI_GUID gPlatformRuntimeVariableGuid = PLATFORM_RUNTIME_VARIABLE_GUID;
static const EFI_GUID gBootStateGuid = BOOT_STATE_VARIABLE_GUID;
static const EFI_GUID gSmbiosGuid = EFI_SMBIOS_PROTOCOL_GUID;
static const EFI_GUID gPlatformControlGuid = PLATFORM_CONTROL_SERVICE_PROTOCOL_GUID;
static const EFI_GUID gBootNotificationGuid = PLATFORM_BOOT_NOTIFICATION_PROTOCOL_GUID;

UINTN mCachedHandleCount = 0;
EFI_HANDLE *mCachedHandles = NULL;

EFI_STATUS CacheHandleList(VOID) {
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &mCachedHandleCount, &mCachedHandles))) {
    mCachedHandleCount = 0;
    mCachedHandles = NULL;
  }
  return EFI_SUCCESS;
}

// Puts the identifier into the BIOS version string of the first type 0
// record; a table without one is left alone.
static VOID PublishIdentifierInSmbios(IN CHAR8 *Identifier) {
  EFI_SMBIOS_PROTOCOL *Smbios = NULL;
  if (EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gSmbiosGuid, NULL, (VOID **)&Smbios)) ||
      Smbios == NULL) {
    return;
  }
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *Record = NULL;
  while (!EFI_ERROR(Smbios->GetNext(Smbios, &Handle, NULL, &Record, NULL)) && Record != NULL) {
    if (Record->Type == SMBIOS_TYPE_BIOS_INFORMATION) {
      UINTN StringNumber = SMBIOS_BIOS_VERSION_STRING;
      Smbios->UpdateString(Smbios, &Handle, &StringNumber, Identifier);
      return;
    }
  }
}

static VOID RequestPlatformControl(IN const SETUP_SWITCHES *Switches) {
  PLATFORM_CONTROL_SERVICE_PROTOCOL *Control = NULL;
  if (EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gPlatformControlGuid, NULL, (VOID **)&Control)) ||
      Control == NULL || Control->Control == NULL) {
    return;
  }
  if (Switches->PlatformServiceRequestA != 0) {
    Control->Control(1, 1, 0);
  }
  if (Switches->PlatformServiceRequestB != 0) {
    Control->Control(1, 0, 0);
  }
}

EFI_STATUS PublishFirmwareIdentity(VOID) {
  CHAR8 Identifier[FIRMWARE_IDENTITY_SIZE];
  ZeroMem(Identifier, sizeof(Identifier));
  if (PcdGetBool(PCD_FLASH_UPDATE_HANDLING)) {
    if (mBootMode == BOOT_ON_FLASH_UPDATE) {
      // The update capsules are handed on, then the machine restarts into
      // the updated firmware: this boot goes no further.
      ClearCapsuleUpdateData();
      gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
    }
    UINT8 Locked = 0;
    gRT->SetVariable((CHAR16 *)u"JumperLockDown", (EFI_GUID *)&gPlatformRuntimeVariableGuid,
                     JUMPER_LOCK_DOWN_ATTRIBUTES, sizeof(Locked), &Locked);
  }
  FormatAscii(Identifier, sizeof(Identifier), FIRMWARE_IDENTITY_FORMAT,
              FIRMWARE_IDENTITY_BOARD_CODE, FIRMWARE_IDENTITY_VERSION_MAJOR,
              FIRMWARE_IDENTITY_VERSION_MINOR, FIRMWARE_IDENTITY_BUILD_YEAR,
              FIRMWARE_IDENTITY_BUILD_MONTH, FIRMWARE_IDENTITY_BUILD_DAY,
              FIRMWARE_IDENTITY_BUILD_HOUR, FIRMWARE_IDENTITY_BUILD_MINUTE);
  PublishIdentifierInSmbios(Identifier);
  SETUP_SWITCHES Switches;
  ReadSetupSwitches(&Switches);
  if (Switches.Valid) {
    RequestPlatformControl(&Switches);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PostDelay(VOID) {
  SETUP_SWITCHES Switches;
  ReadSetupSwitches(&Switches);
  if (Switches.Valid && Switches.SetupDelaySeconds != 0) {
    gBS->Stall((UINTN)Switches.SetupDelaySeconds * MICROSECONDS_PER_SECOND);
  }
  return EFI_SUCCESS;
}

EFI_STATUS SignalBootState(VOID) {
  VOID *State = NULL;
  UINTN Size = 0;
  if (EFI_ERROR(ReadVariableAlloc(u"BootState", &gBootStateGuid, &State, &Size))) {
    // Only the presence of the variable counts, not its value.
    UINT8 Value = 1;
    gRT->SetVariable((CHAR16 *)u"BootState", (EFI_GUID *)&gBootStateGuid, BOOT_STATE_ATTRIBUTES,
                     sizeof(Value), &Value);
  } else {
    PoolFree(State);
  }
  PLATFORM_BOOT_NOTIFICATION_PROTOCOL *Notification = NULL;
  if (!EFI_ERROR(
          gBS->LocateProtocol((EFI_GUID *)&gBootNotificationGuid, NULL, (VOID **)&Notification)) &&
      Notification != NULL && Notification->Notify != NULL) {
    EFI_TPL Previous = gBS->RaiseTPL(TPL_CALLBACK);
    Notification->Notify();
    gBS->RestoreTPL(Previous);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProcessDriverOptions(VOID) {
  SETUP_SWITCHES Switches;
  ReadSetupSwitches(&Switches);
  if (Switches.Valid && Switches.LoadOptionsEnable != 0) {
    RunDriverOptions();
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProcessSysPrepOptions(VOID) {
  SETUP_SWITCHES Switches;
  ReadSetupSwitches(&Switches);
  if (Switches.Valid && Switches.LoadOptionsEnable != 0) {
    RunSysPrepOptions();
  }
  return EFI_SUCCESS;
}
