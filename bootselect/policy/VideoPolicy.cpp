// SPDX-License-Identifier: MIT
//
// The graphics and console policy routine, run in phases from the boot flow
// (0, 2 and 6 here; phase 4 is the trusted-device phase), and the graphics
// platform notification armed in slot 9 that keeps Setup's display selection
// within the platform's maximum.
#include "bootselect/SetupOffsets.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/PlatformSignals.h"
#include "bootselect/policy/GraphicsPolicy.h"
#include "bootselect/policy/TrustedDevices.h"
#include "common/Hob.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pcd.h"
#include "common/Pool.h"
#include "common/ProtocolNotify.h"
#include "common/Variable.h"
#include "uefi/PlatformGuids.h"
#include "uefi/Protocol/Platform/Graphics.h"
#include "uefi/Protocol/Platform/Signals.h"
#include "uefi/VariableGuids.h"

// A single switch maps a phase number to its step, and the numbered wrappers return EFI_SUCCESS
// whatever the step did, so a missing HOB or protocol does not show in their status. The graphics
// initialisation step is gated by a PCD and two HOBs, then signals its event group. Separately,
// WatchGopPlatformData registers GraphicsPlatformNotify, which asks the platform protocol for its
// maximum, clamps the selection stored in Setup and passes the result back to the protocol. That
// handler closes its own event once it has nothing more to do.
static const EFI_GUID gPchSetupGuid = PCH_SETUP_VARIABLE_GUID;
static const EFI_GUID gSetupGuid = SETUP_VARIABLE_GUID;
static const EFI_GUID gGraphicsHobGuid = GRAPHICS_HOB_GUID;
static const EFI_GUID gGraphicsConfigurationHobGuid = GRAPHICS_CONFIGURATION_HOB_GUID;
static const EFI_GUID gGraphicsInitServiceGuid = GRAPHICS_INIT_SERVICE_PROTOCOL_GUID;
static const EFI_GUID gGraphicsEventGroupGuid = GRAPHICS_EVENT_GROUP_GUID;
static const EFI_GUID gGraphicsReadyGuid = GRAPHICS_READY_MARKER_GUID;
static const EFI_GUID gGraphicsPlatformGuid = GRAPHICS_PLATFORM_SERVICE_PROTOCOL_GUID;

#define GRAPHICS_INIT_REQUEST_BIT 0x1U

// Phase 0 reads the south-bridge settings; nothing depends on them yet.
static VOID ReadVideoSettings(VOID) {
  VOID *Data = NULL;
  UINTN Size = 0;
  if (!EFI_ERROR(ReadVariableAlloc(PCH_SETUP_VARIABLE_NAME, &gPchSetupGuid, &Data, &Size))) {
    PoolFree(Data);
  }
}

static UINT8 ReadGraphicsPresent(VOID) {
  VOID *Hob = FindGuidHob(&gGraphicsHobGuid);
  // The field is one byte, so the HOB data must be strictly longer than the offset; a HOB that is
  // missing or too short reads as 0, which counts as no graphics.
  if (Hob == NULL || GetGuidHobDataSize(Hob) <= GRAPHICS_HOB_PRESENT_OFFSET) {
    return 0;
  }
  return ((const UINT8 *)GetGuidHobData(Hob))[GRAPHICS_HOB_PRESENT_OFFSET];
}

static BOOLEAN IsGraphicsInitRequested(VOID) {
  VOID *Hob = FindGuidHob(&gGraphicsConfigurationHobGuid);
  if (Hob == NULL ||
      GetGuidHobDataSize(Hob) < GRAPHICS_CONFIGURATION_INIT_REQUEST_OFFSET + sizeof(UINT32)) {
    return FALSE;
  }
  UINT32 Flags = 0;
  // The flags are copied out bytewise because the HOB data is only a byte pointer here and the
  // offset need not be aligned for a UINT32.
  CopyMem(&Flags, (const UINT8 *)GetGuidHobData(Hob) + GRAPHICS_CONFIGURATION_INIT_REQUEST_OFFSET,
          sizeof(Flags));
  return (Flags & GRAPHICS_INIT_REQUEST_BIT) != 0;
}

static VOID InitialiseGraphics(VOID) {
  // The tests short-circuit from left to right, so the HOBs are searched only when the PCD allows
  // initialisation, and the service is located only when both HOBs agree.
  if (!PcdGetBool(PCD_SKIP_GRAPHICS_INIT) && ReadGraphicsPresent() != 0 &&
      IsGraphicsInitRequested()) {
    GRAPHICS_INIT_SERVICE_PROTOCOL *Service = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&gGraphicsInitServiceGuid, NULL, (VOID **)&Service)) &&
        Service != NULL && Service->InitializeGraphics != NULL) {
      Service->InitializeGraphics(Service);
    }
  }
  // This signal is outside the condition on purpose: listeners of the group run even when
  // initialisation was skipped or the service was not found.
  SignalEventGroup(&gGraphicsEventGroupGuid);
}

static VOID InstallGraphicsReadyMarker(VOID) {
  EFI_HANDLE Handle = NULL;
  // The marker carries no interface, so its presence in the handle database is the whole message;
  // the NULL handle makes the firmware create a new one for it.
  gBS->InstallProtocolInterface(&Handle, &gGraphicsReadyGuid, EFI_NATIVE_INTERFACE, NULL);
}

VOID ConfigureVideoPolicy(IN UINT8 Phase) {
  switch (Phase) {
  case VIDEO_POLICY_PHASE_SETTINGS:
    ReadVideoSettings();
    break;
  case VIDEO_POLICY_PHASE_INITIALISATION:
    InitialiseGraphics();
    break;
  case VIDEO_POLICY_PHASE_TRUSTED_DEVICES:
    RunTrustedDevicePhase();
    break;
  case VIDEO_POLICY_PHASE_READY:
    InstallGraphicsReadyMarker();
    break;
  default:
    break;
  }
}

EFI_STATUS ConfigureVideoPolicy0(VOID) {
  ConfigureVideoPolicy(VIDEO_POLICY_PHASE_SETTINGS);
  return EFI_SUCCESS;
}

EFI_STATUS ConfigureVideoPolicy2(VOID) {
  ConfigureVideoPolicy(VIDEO_POLICY_PHASE_INITIALISATION);
  return EFI_SUCCESS;
}

EFI_STATUS ConfigureVideoPolicy6(VOID) {
  ConfigureVideoPolicy(VIDEO_POLICY_PHASE_READY);
  return EFI_SUCCESS;
}

EFI_STATUS WatchGopPlatformData(VOID) {
  // Both locals may be dropped on return: the handler receives the event as its argument and finds
  // the protocol with LocateProtocol, not through the registration key.
  EFI_EVENT Event = NULL;
  VOID *Registration = NULL;
  return CreateProtocolNotify(&gGraphicsPlatformGuid, GraphicsPlatformNotify, &Event,
                              &Registration);
}

// Clamps Setup's display selection to Maximum and writes Setup back when it
// changed. FALSE when Setup cannot be read or is too short to hold the
// selection; *Selection receives the (clamped) value.
static BOOLEAN ClampDisplaySelection(IN UINT32 Maximum, OUT UINT32 *Selection) {
  UINT32 Attributes = 0;
  UINTN Size = 0;
  VOID *Setup = NULL;
  EFI_STATUS Status =
      ReadVariableToPool(SETUP_VARIABLE_NAME, &gSetupGuid, &Attributes, &Size, &Setup);
  // The length test covers the whole four-byte field, so the copies below stay inside the buffer.
  if (EFI_ERROR(Status) || Setup == NULL ||
      Size < SETUP_DISPLAY_SELECTION_OFFSET + sizeof(UINT32)) {
    PoolFree(Setup);
    return FALSE;
  }
  UINT8 *Field = (UINT8 *)Setup + SETUP_DISPLAY_SELECTION_OFFSET;
  CopyMem(Selection, Field, sizeof(*Selection));
  // With Maximum 3, a stored 7 becomes 3 and Setup is written back; a stored 2 is returned
  // unchanged and causes no write. The write passes the full buffer with the attributes just read,
  // so the other settings keep their values.
  if (*Selection > Maximum) {
    *Selection = Maximum;
    CopyMem(Field, Selection, sizeof(*Selection));
    gRT->SetVariable(SETUP_VARIABLE_NAME, &gSetupGuid, Attributes, Size, Setup);
  }
  PoolFree(Setup);
  return TRUE;
}

VOID EFIAPI GraphicsPlatformNotify(IN EFI_EVENT Event, IN VOID *Context) {
  GRAPHICS_PLATFORM_SERVICE_PROTOCOL *Service = NULL;
  // Returning here leaves the event open, so a later installation of the protocol can still run
  // the handler.
  if (EFI_ERROR(gBS->LocateProtocol(&gGraphicsPlatformGuid, NULL, (VOID **)&Service)) ||
      Service == NULL) {
    return;
  }
  // A service with revision 0 gets no platform data and no clamping; its event is simply closed.
  if (Service->Revision >= 1) {
    UINT8 PlatformData[2] = {0x01, 0x00};
    // The attributes include neither non-volatile nor runtime access, so this variable lasts for
    // the current boot only and disappears at ExitBootServices.
    if (EFI_ERROR(gRT->SetVariable(NB_GOP_PLATFORM_DATA_NAME, &gSetupGuid,
                                   EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(PlatformData),
                                   PlatformData))) {
      return;
    }
    UINT32 Maximum = 0xFF;
    if (Service->GetMaximum == NULL || EFI_ERROR(Service->GetMaximum(Service, &Maximum))) {
      gBS->CloseEvent(Event);
      return;
    }
    UINT32 Selection = 0;
    if (!ClampDisplaySelection(Maximum, &Selection)) {
      return;
    }
    UINT32 Current = 0xFF;
    // SetCurrent is called only when the current value could be read and differs from the clamped
    // one, which avoids a needless change of display.
    if (Service->GetCurrent != NULL && !EFI_ERROR(Service->GetCurrent(Service, &Current)) &&
        Current != Selection && Service->SetCurrent != NULL) {
      Service->SetCurrent(Service, Selection);
    }
  }
  gBS->CloseEvent(Event);
}
