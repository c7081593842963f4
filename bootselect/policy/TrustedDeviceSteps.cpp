// SPDX-License-Identifier: MIT
//
// Trusted-device steps: starting the trusted-device service (slot 17), the
// handle filter that changes the order of trusted-device instances while the
// SysPrep options run (slots 37 to 39), the toggle state handed to those
// instances (slot 39) and the connection of trusted virtual devices
// (slot 41).
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/policy/GraphicsPolicy.h"
#include "bootselect/policy/PlatformSetup.h"
#include "bootselect/policy/TrustedDevices.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pcd.h"
#include "common/String.h"
#include "uefi/Protocol/Platform/Signals.h"
#include "uefi/Protocol/SimpleTextIo.h"
#include "uefi/VariableGuids.h"

// Copies the platform's trusted-device record into a module global, starts the trusted-device
// service with the mode from that copy, and notes success in a PCD that later steps test.
// SetUpTrustedDevices has to run before RunTrustedDevicePhase, or the mode passed on is 0.
// Separately, one step swaps the LocateHandleBuffer entry of the boot services table and a later
// one puts it back; mSavedLocateHandleBuffer serves both as the original pointer and as the sign
// that the filter is in place. The boot flow steps return EFI_SUCCESS even when a protocol or
// variable they need is absent.
static const EFI_GUID gPlatformDataGuid = TRUSTED_DEVICE_PLATFORM_DATA_GUID;
static const EFI_GUID gServiceGuid = TRUSTED_DEVICE_SERVICE_PROTOCOL_GUID;
static const EFI_GUID gHandleFilterSwitchGuid = HANDLE_FILTER_SWITCH_GUID;
static const EFI_GUID gTrustedInstanceGuid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
static const EFI_GUID gVirtualDeviceGuid = TRUSTED_VIRTUAL_DEVICE_PROTOCOL_GUID;
static const EFI_GUID gTrustedDeviceVariableGuid = TRUSTED_DEVICE_VARIABLE_GUID;

#define TRUSTED_DEVICE_SUPPORTED_NAME u"TrustedDeviceSupported"
#define TDS_TOGGLE_STATE_NAME         u"TdsToggleState"

TRUSTED_DEVICE_PLATFORM_DATA mTrustedDevicePlatformData;

// The boot service the handle filter replaced; NULL while no filter is in place.
static EFI_LOCATE_HANDLE_BUFFER mSavedLocateHandleBuffer = NULL;

VOID ResetTrustedDeviceState(VOID) {
  ZeroMem(&mTrustedDevicePlatformData, sizeof(mTrustedDevicePlatformData));
  mSavedLocateHandleBuffer = NULL;
}

VOID SetUpTrustedDevices(VOID) {
  const TRUSTED_DEVICE_PLATFORM_DATA *Data = NULL;
  // Without the platform record the global keeps its present content, which is zero after
  // ResetTrustedDeviceState.
  if (EFI_ERROR(gBS->LocateProtocol(&gPlatformDataGuid, NULL, (VOID **)&Data)) || Data == NULL) {
    return;
  }
  CopyMem(&mTrustedDevicePlatformData, Data, sizeof(mTrustedDevicePlatformData));
}

static BOOLEAN IsProtocolPresent(IN const EFI_GUID *Guid) {
  VOID *Interface = NULL;
  return gBS->LocateProtocol(Guid, NULL, &Interface) == EFI_SUCCESS;
}

VOID RunTrustedDevicePhase(VOID) {
  TRUSTED_DEVICE_SERVICE_PROTOCOL *Service = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gServiceGuid, NULL, (VOID **)&Service)) || Service == NULL) {
    return;
  }
  UINT8 Mode = mTrustedDevicePlatformData.TrustedDeviceMode;
  // The consoles are connected before the service is started, and whether trusted ones were found
  // does not affect the start.
  if (Service->QueryConsoles != NULL && Service->QueryConsoles(Mode)) {
    ConnectTrustedConsoles();
  }
  if (Service->StartTrustedDevices == NULL) {
    return;
  }
  EFI_STATUS Status = Service->StartTrustedDevices(TRUSTED_DEVICE_REGION_BASE,
                                                   TRUSTED_DEVICE_REGION_LENGTH, Mode, 0);
  // A service that is already running counts as enabled too. Any other status leaves the PCD as it
  // was.
  if (Status == EFI_SUCCESS || Status == EFI_ALREADY_STARTED) {
    PcdSetBool(PCD_TRUSTED_DEVICES_ENABLED, TRUE);
  }
}

EFI_STATUS ApplyTrustedDevicePolicy(VOID) {
  if (!IsProtocolPresent(&gPlatformDataGuid)) {
    return EFI_SUCCESS;
  }
  // This call comes before the PCD test because RunTrustedDevicePhase, a phase of the same policy,
  // is what sets the PCD.
  ConfigureVideoPolicy(VIDEO_POLICY_PHASE_TRUSTED_DEVICES);
  if (PcdGetBool(PCD_TRUSTED_DEVICES_ENABLED)) {
    UINT8 Supported = 1;
    // With boot-service access alone the variable is volatile: it is gone after a reset and cannot
    // be read once boot services have ended.
    gRT->SetVariable(TRUSTED_DEVICE_SUPPORTED_NAME, &gTrustedDeviceVariableGuid,
                     EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Supported), &Supported);
  }
  return EFI_SUCCESS;
}

// Boot services is patched in place, so its checksum is brought up to date
// after each change.
static VOID SetLocateHandleBuffer(IN EFI_LOCATE_HANDLE_BUFFER Service) {
  gBS->LocateHandleBuffer = Service;
  // The CRC covers the header that holds it, so the field must be 0 while the sum is calculated.
  gBS->Hdr.CRC32 = 0;
  gBS->CalculateCrc32(gBS, gBS->Hdr.HeaderSize, &gBS->Hdr.CRC32);
}

EFI_STATUS EFIAPI FilteredLocateHandleBuffer(IN EFI_LOCATE_SEARCH_TYPE SearchType,
                                             IN const EFI_GUID *Protocol, IN VOID *SearchKey,
                                             OUT UINTN *NoHandles, OUT EFI_HANDLE **Buffer) {
  // Without a saved service there is nothing to forward the call to.
  if (mSavedLocateHandleBuffer == NULL) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = mSavedLocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
  // Only a successful, non-empty search that names the trusted-instance protocol is reordered.
  // Other results, including searches with a NULL Protocol, pass through as the saved service
  // returned them.
  if (!EFI_ERROR(Status) && NoHandles != NULL && *NoHandles > 0 && Buffer != NULL &&
      *Buffer != NULL && Protocol != NULL &&
      MemCompare(Protocol, &gTrustedInstanceGuid, sizeof(EFI_GUID)) == 0) {
    // Handles A, B, C come back as C, B, A, and A, B, C, D as D, B, C, A; a single handle is
    // swapped with itself and stays put.
    EFI_HANDLE First = (*Buffer)[0];
    (*Buffer)[0] = (*Buffer)[*NoHandles - 1];
    (*Buffer)[*NoHandles - 1] = First;
  }
  return Status;
}

EFI_STATUS InstallHandleFilter(VOID) {
  // A filter already in place is not wrapped again: the saved service would
  // then be the filter itself.
  if (!IsProtocolPresent(&gHandleFilterSwitchGuid) || mSavedLocateHandleBuffer != NULL) {
    return EFI_SUCCESS;
  }
  // Saved before the table is patched, because the filter forwards through this pointer and would
  // answer EFI_UNSUPPORTED without it.
  mSavedLocateHandleBuffer = gBS->LocateHandleBuffer;
  SetLocateHandleBuffer(FilteredLocateHandleBuffer);
  return EFI_SUCCESS;
}

EFI_STATUS ApplyTrustedDeviceToggle(VOID) {
  if (!IsProtocolPresent(&gHandleFilterSwitchGuid)) {
    return EFI_SUCCESS;
  }
  // The filter is removed before the toggle state is read, so the early returns below cannot leave
  // it installed, and the search below runs unfiltered. The table is restored before the pointer
  // is cleared, since the filter needs the pointer for as long as it can be called.
  if (mSavedLocateHandleBuffer != NULL) {
    SetLocateHandleBuffer(mSavedLocateHandleBuffer);
    mSavedLocateHandleBuffer = NULL;
  }
  UINT8 ToggleState = 0;
  UINTN Size = sizeof(ToggleState);
  UINT32 Attributes = 0;
  if (EFI_ERROR(gRT->GetVariable(TDS_TOGGLE_STATE_NAME, &gTrustedDeviceVariableGuid, &Attributes,
                                 &Size, &ToggleState))) {
    return EFI_SUCCESS;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &gTrustedInstanceGuid, NULL, &Count, &Handles))) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Instance = NULL;
    if (!EFI_ERROR(
            gBS->HandleProtocol(Handles[Index], &gTrustedInstanceGuid, (VOID **)&Instance)) &&
        Instance != NULL && Instance->SetState != NULL) {
      Instance->SetState(Instance, &ToggleState);
    }
  }
  gBS->FreePool(Handles);
  return EFI_SUCCESS;
}

EFI_STATUS ApplyVirtualDevicePolicy(VOID) {
  if (!PcdGetBool(PCD_TRUSTED_DEVICES_ENABLED)) {
    return EFI_SUCCESS;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gVirtualDeviceGuid, NULL, &Count, &Handles))) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // TEST_PROTOCOL only asks whether the handle still carries the protocol; it opens nothing, so
    // no CloseProtocol is needed.
    if (!EFI_ERROR(gBS->OpenProtocol(Handles[Index], &gVirtualDeviceGuid, NULL, gImageHandle,
                                     Handles[Index], EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
      // The recursive flag also connects the controllers that the drivers create below this
      // handle.
      gBS->ConnectController(Handles[Index], NULL, NULL, TRUE);
    }
  }
  gBS->FreePool(Handles);
  return EFI_SUCCESS;
}
