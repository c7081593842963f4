// SPDX-License-Identifier: MIT
#include "bootselect/bootstate/FastBootLaunch.h"

#include "bootselect/bootstate/BootRequests.h"
#include "bootselect/bootstate/FastBootDevice.h"
#include "bootselect/bootstate/FastBootRecord.h"
#include "bootselect/bootstate/FastBootState.h"
#include "bootselect/flow/BootLaunch.h"
#include "bootselect/flow/PlatformSignals.h"
#include "common/HardwareAccess.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/ProtocolNotify.h"
#include "uefi/DevicePath.h"
#include "uefi/Event.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Protocol/LoadedImage.h"
#include "uefi/Protocol/Shell.h"
#include "uefi/Protocol/SimpleTextIo.h"

#define NO_OPTION_NUMBER 0xFFFFU

static const EFI_GUID gLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
static const EFI_GUID gLegacyBootGroup = EFI_EVENT_LEGACY_BOOT_GUID;
static const EFI_GUID gShellGuid = EFI_SHELL_PROTOCOL_GUID;
static const EFI_GUID gShellEnvironmentGuid = SHELL_ENVIRONMENT_PROTOCOL_GUID;

static VOID CallFastBootService(IN UINTN Member) {
  if (mFastBootService == NULL) {
    return;
  }
  FAST_BOOT_SERVICE_CALL Call =
      Member == 1 ? mFastBootService->BeforeLaunch : mFastBootService->BeforeHandOff;
  if (Call != NULL) {
    Call();
  }
}

// The task priority goes to the top and back to the application level, so
// that every notification still pending runs before the launch.
static VOID DrainPendingNotifications(VOID) {
  EFI_TPL Old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  (VOID) Old;
  gBS->RestoreTPL(TPL_APPLICATION);
}

// A shell started by the fast path finds a screen without the cursor the
// launch turned off; its first appearance clears the screen and turns the
// cursor on again.
static EFI_EVENT mShellEvents[2] = {NULL, NULL};

static VOID EFIAPI RestoreConsoleForShell(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Context;
  if (gST->ConOut != NULL) {
    gST->ConOut->ClearScreen(gST->ConOut);
  }
  gBS->CloseEvent(Event);
  for (UINTN Index = 0; Index < ARRAY_COUNT(mShellEvents); Index++) {
    if (mShellEvents[Index] == Event) {
      mShellEvents[Index] = NULL;
    }
  }
  if (gST->ConOut != NULL) {
    gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  }
}

static VOID PrepareConsoleForLaunch(VOID) {
  if (gST->ConOut != NULL) {
    gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  }
  VOID *Registration = NULL;
  CreateProtocolNotify(&gShellEnvironmentGuid, RestoreConsoleForShell, &mShellEvents[0],
                       &Registration);
  CreateProtocolNotify(&gShellGuid, RestoreConsoleForShell, &mShellEvents[1], &Registration);
}

static VOID MarkLaunch(VOID) {
  mFastBootLaunched = TRUE;
  IoWrite8(FAST_BOOT_POST_CODE_PORT, FAST_BOOT_POST_CODE);
}

EFI_STATUS EFIAPI LaunchUefiFastBoot(VOID) {
  EFI_DEVICE_PATH_PROTOCOL *Path = RememberedDevicePath();
  if (Path == NULL) {
    return EFI_NOT_FOUND;
  }
  CallFastBootService(1);
  DrainPendingNotifications();
  BOOLEAN OwnReadyToBoot = mFastBootPolicy->SkipBootFlowService != 0;
  if (OwnReadyToBoot) {
    SignalReadyToBoot(mFastBootPolicy->OptionNumber);
  }
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = gBS->LoadImage(TRUE, gImageHandle, Path, NULL, 0, &Image);
  if (EFI_ERROR(Status)) {
    if (Image != NULL) {
      gBS->UnloadImage(Image);
    }
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (mFastBootLoadOptionsSize != 0 &&
      !EFI_ERROR(gBS->HandleProtocol(Image, (EFI_GUID *)&gLoadedImageGuid, (VOID **)&Loaded)) &&
      Loaded != NULL) {
    Loaded->LoadOptions = mFastBootLoadOptions;
    Loaded->LoadOptionsSize = mFastBootLoadOptionsSize;
  }
  if (OwnReadyToBoot) {
    CallFastBootService(2);
  }
  ClearLastBootFailed();
  PrepareConsoleForLaunch();
  MarkLaunch();
  Status = gBS->StartImage(Image, NULL, NULL);
  return EFI_ERROR(Status) ? Status : EFI_ABORTED;
}

static VOID EFIAPI ClearLastBootFailedAtLegacyBoot(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  ClearLastBootFailed();
}

// The BBS entry of the remembered disk: the one whose two firmware words
// carry the disk's handle.
static BBS_TABLE *FindDiskEntry(IN BBS_TABLE *Table, IN UINT16 Count) {
  for (UINT16 Index = 0; Index < Count; Index++) {
    EFI_HANDLE Handle =
        (EFI_HANDLE)(UINTN)((UINT64)Table[Index].IBV1 | ((UINT64)Table[Index].IBV2 << 32));
    if (Handle != NULL && Handle == mFastBootDiskHandle) {
      return &Table[Index];
    }
  }
  return NULL;
}

// Every entry moves one place down (the ones past the prioritized range
// become "do not boot"), so that the remembered disk alone boots first.
static VOID MakeFirstToBoot(IN BBS_TABLE *Table, IN UINT16 Count, IN BBS_TABLE *Disk) {
  for (UINT16 Index = 0; Index < Count; Index++) {
    UINT16 Priority = Table[Index].BootPriority;
    if (Priority <= BBS_DO_NOT_BOOT_FROM - 1) {
      Table[Index].BootPriority = (UINT16)(Priority + 1);
    } else if (Priority != BBS_IGNORE_ENTRY) {
      Table[Index].BootPriority = BBS_DO_NOT_BOOT_FROM;
    }
  }
  Disk->BootPriority = 0;
}

// The legacy disk is checked before the BBS table is touched: a launch
// refused for its description leaves the priorities as the normal boot
// flow expects them.
EFI_STATUS EFIAPI LaunchLegacyFastBoot(VOID) {
  if (mFastBootPolicy == NULL) {
    return EFI_NOT_FOUND;
  }
  CallFastBootService(1);
  DrainPendingNotifications();
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = NULL;
  UINT16 BbsCount = 0;
  BBS_TABLE *Table = NULL;
  EFI_STATUS Status = GetBbsTable(&LegacyBios, &Table, &BbsCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BBS_TABLE *Disk = FindDiskEntry(Table, BbsCount);
  if (Disk == NULL) {
    return EFI_NOT_FOUND;
  }
  if (mFastBootPolicy->CheckDescriptionChecksum != 0 &&
      DescriptionChecksum((UINTN)Disk->DescStringSegment * 16 + Disk->DescStringOffset) !=
          mFastBootPolicy->DescriptionChecksum) {
    return EFI_DEVICE_ERROR;
  }
  MakeFirstToBoot(Table, BbsCount, Disk);
  EFI_EVENT LegacyBootEvent = NULL;
  gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ClearLastBootFailedAtLegacyBoot, NULL,
                     &gLegacyBootGroup, &LegacyBootEvent);
  // Called by the boot-flow service, the launcher finds ready-to-boot
  // signalled already, as the UEFI launcher does.
  if (mFastBootPolicy->SkipBootFlowService != 0) {
    SignalReadyToBoot(NO_OPTION_NUMBER);
  }
  CallFastBootService(2);
  MarkLaunch();
  BBS_BBS_DEVICE_PATH Node = {};
  Node.Header.Type = BBS_DEVICE_PATH;
  Node.Header.SubType = BBS_BBS_DP;
  Node.Header.Length[0] = sizeof(Node);
  Node.DeviceType = Disk->DeviceType;
  Status = LegacyBios->LegacyBoot(LegacyBios, &Node, 0, NULL);
  return EFI_ERROR(Status) ? Status : EFI_ABORTED;
}

// The last step tells the fast-boot service first; the launcher then tells
// it before the launch and before the hand-off.
EFI_STATUS LaunchFastBoot(VOID) {
  if (mFastBootService != NULL && mFastBootService->Start != NULL) {
    mFastBootService->Start();
  }
  if (IsUefiFastBoot()) {
    LaunchUefiFastBoot();
  } else {
    LaunchLegacyFastBoot();
  }
  return EFI_ABORTED;
}
