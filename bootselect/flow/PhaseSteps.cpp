// SPDX-License-Identifier: MIT
//
// Boot flow steps that mark the PI phases: verification start, end of DXE
// and ready to lock, the deferred images, devices connected, and the calls
// into other platform modules at fixed points.
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/flow/PlatformSignals.h"
#include "common/ModuleGlobals.h"
#include "common/StatusCode.h"
#include "uefi/Protocol/DeferredImageLoad.h"
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/Platform/PlatformHooks.h"
#include "uefi/Protocol/Platform/Signals.h"
#include "uefi/Protocol/Smm.h"

// Carries out the phase-marking steps of the boot flow, mostly by signalling protocols and event
// groups or calling hooks that other modules installed. Each step returns EFI_SUCCESS whatever its
// calls answered, so an absent hook or a failed image does not show in the step's status. EndOfDxe
// also leaves the firmware volume handles in shared globals, where FirmwareLoadFile looks for its
// files.
#define PROGRESS_DXE_BDS_STARTED 0x03051005

static const EFI_GUID gVerificationStartGuid = VERIFICATION_START_SIGNAL_GUID;
static const EFI_GUID gConnectDoneGuid = DEVICES_CONNECTED_SIGNAL_GUID;
static const EFI_GUID gEndOfDxePlatformGuid = END_OF_DXE_HOOK_PROTOCOL_GUID;
static const EFI_GUID gPreBootHookGuid = PRE_BOOT_HOOK_PROTOCOL_GUID;
static const EFI_GUID gEndOfDxeGroupGuid = EFI_END_OF_DXE_EVENT_GROUP_GUID;
static const EFI_GUID gReadyToLockGuid = EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID;
static const EFI_GUID gFirmwareVolume2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
static const EFI_GUID gDeferredImageLoadGuid = EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID;

EFI_STATUS NoOperation(VOID) {
  return EFI_SUCCESS;
}

EFI_STATUS StartImageVerification(VOID) {
  ReportProgress(PROGRESS_DXE_BDS_STARTED);
  SignalProtocol(&gVerificationStartGuid);
  return EFI_SUCCESS;
}

// The order matters: the platform hook runs first, then the end-of-DXE group is signalled, and
// only then is ready-to-lock announced, so end-of-DXE work comes before the lock.
EFI_STATUS EndOfDxe(VOID) {
  ReportProgress(PROGRESS_DXE_BDS_STARTED);
  CallPlatformProtocol(&gEndOfDxePlatformGuid, 0);
  SignalEventGroup(&gEndOfDxeGroupGuid);
  SignalProtocol(&gReadyToLockGuid);
  // On success the handle buffer is kept, not freed, because FirmwareLoadFile reads it later. On
  // failure both globals are cleared, and the NULL makes that function answer EFI_NOT_FOUND.
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gFirmwareVolume2Guid, NULL, &mFvHandleCount,
                                        &mFvHandles))) {
    mFvHandleCount = 0;
    mFvHandles = NULL;
  }
  return EFI_SUCCESS;
}

// Every image the verification driver held back before end-of-DXE is loaded
// and started now; one refused with EFI_SECURITY_VIOLATION is unloaded again.
EFI_STATUS StartDeferredImages(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &gDeferredImageLoadGuid, NULL, &Count, &Handles))) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *Deferred = NULL;
    if (EFI_ERROR(
            gBS->HandleProtocol(Handles[Index], &gDeferredImageLoadGuid, (VOID **)&Deferred))) {
      continue;
    }
    // The protocol gives no image count: the index rises from 0 until GetImageInfo returns an
    // error.
    for (UINTN ImageIndex = 0;; ImageIndex++) {
      EFI_DEVICE_PATH_PROTOCOL *ImagePath = NULL;
      VOID *Image = NULL;
      UINTN ImageSize = 0;
      BOOLEAN BootOption = FALSE;
      if (EFI_ERROR(Deferred->GetImageInfo(Deferred, ImageIndex, &ImagePath, &Image, &ImageSize,
                                           &BootOption))) {
        break;
      }
      EFI_HANDLE ImageHandle = NULL;
      // No source buffer is passed, so the image is read again through its device path and goes
      // through LoadImage's checks anew.
      EFI_STATUS Status =
          gBS->LoadImage(BootOption, gImageHandle, ImagePath, NULL, 0, &ImageHandle);
      if (!EFI_ERROR(Status)) {
        gBS->StartImage(ImageHandle, NULL, NULL);
      } else if (Status == EFI_SECURITY_VIOLATION && ImageHandle != NULL) {
        gBS->UnloadImage(ImageHandle);
      }
    }
  }
  // LocateHandleBuffer allocated this array for the caller; the image paths and buffers reported
  // by the protocol are not freed here.
  gBS->FreePool(Handles);
  return EFI_SUCCESS;
}

EFI_STATUS SignalConnectDone(VOID) {
  SignalProtocol(&gConnectDoneGuid);
  return EFI_SUCCESS;
}

// The pre-boot hook's first member takes no arguments.
EFI_STATUS RunPreBootHook(VOID) {
  PLATFORM_PLAIN_HOOK_PROTOCOL *Hook = NULL;
  // The hook is optional: without the protocol, or with an empty Run member, the step does
  // nothing.
  if (gBS->LocateProtocol((EFI_GUID *)&gPreBootHookGuid, NULL, (VOID **)&Hook) == EFI_SUCCESS &&
      Hook != NULL && Hook->Run != NULL) {
    Hook->Run();
  }
  return EFI_SUCCESS;
}
