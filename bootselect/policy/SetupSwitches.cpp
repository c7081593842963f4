// SPDX-License-Identifier: MIT
#include "bootselect/policy/SetupSwitches.h"

#include "bootselect/SetupOffsets.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"

// Loads the Setup variable into a temporary zeroed buffer, copies single bytes from fixed offsets
// into the caller's record, and frees the buffer again.
static const EFI_GUID gSetupGuid = SETUP_VARIABLE_GUID;

VOID ReadSetupSwitches(OUT SETUP_SWITCHES *Switches) {
  ZeroMem(Switches, sizeof(*Switches));
  UINT8 *Setup = (UINT8 *)PoolAllocZeroed(SETUP_IMAGE_SIZE);
  if (Setup == NULL) {
    return;
  }
  UINTN Size = SETUP_IMAGE_SIZE;
  if (gRT->GetVariable((CHAR16 *)SETUP_VARIABLE_NAME, (EFI_GUID *)&gSetupGuid, NULL, &Size,
                       Setup) == EFI_SUCCESS) {
    // A shorter record leaves the bytes it lacks at 0.
    Switches->Valid = TRUE;
    Switches->Size = Size;
    Switches->UefiDevices = Setup[SETUP_UEFI_DEVICES_OFFSET];
    Switches->NetworkLast = Setup[SETUP_NETWORK_LAST_OFFSET];
    Switches->BuiltInApplications = Setup[SETUP_BUILT_IN_APPLICATIONS_OFFSET];
    Switches->OpticalDevices = Setup[SETUP_OPTICAL_DEVICES_OFFSET];
    Switches->NetworkDevices = Setup[SETUP_NETWORK_DEVICES_OFFSET];
    Switches->UsbDevices = Setup[SETUP_USB_DEVICES_OFFSET];
    Switches->SetupDelaySeconds = Setup[SETUP_DELAY_SECONDS_OFFSET];
    Switches->LoadOptionsEnable = Setup[SETUP_LOAD_OPTIONS_ENABLE_OFFSET];
    Switches->PlatformServiceRequestA = Setup[SETUP_PLATFORM_SERVICE_REQUEST_A_OFFSET];
    Switches->PlatformServiceRequestB = Setup[SETUP_PLATFORM_SERVICE_REQUEST_B_OFFSET];
  }
  PoolFree(Setup);
}
