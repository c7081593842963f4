// SPDX-License-Identifier: MIT
//
// The console steps of the boot flow: progress reports, video and console
// connection, the console-ready markers, and the copy of the device lists the
// console drivers wrote into the console variables the next boot uses.
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/ConsoleConnect.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/StatusCode.h"
#include "common/Variable.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/PciIo.h"

#define PROGRESS_LOCAL_CONSOLE_INIT 0x01030000
#define PROGRESS_KEYBOARD_INIT      0x01010000

#define CONSOLE_VARIABLE_ATTRIBUTES                                                                \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
#define DEVICE_LIST_ATTRIBUTES (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

static const EFI_GUID gPciIoProtocolGuid = EFI_PCI_IO_PROTOCOL_GUID;
static const EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static const EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;
static const EFI_GUID gConOutReadyGuid = CONSOLE_OUT_READY_MARKER_GUID;
static const EFI_GUID gConInReadyGuid = CONSOLE_IN_READY_MARKER_GUID;

EFI_STATUS ReportConsoleOutInit(VOID) {
  return ReportProgress(PROGRESS_LOCAL_CONSOLE_INIT);
}

EFI_STATUS ReportConsoleInInit(VOID) {
  return ReportProgress(PROGRESS_KEYBOARD_INIT);
}

// Add-in display controllers come first, then the on-board (embedded) ones,
// so that an add-in card becomes the primary display.
EFI_STATUS ConnectVideo(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gPciIoProtocolGuid, NULL, &Count, &Handles))) {
    return EFI_SUCCESS;
  }
  EFI_DEVICE_PATH_PROTOCOL *AddIn = NULL;
  EFI_DEVICE_PATH_PROTOCOL *OnBoard = NULL;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_IO_PROTOCOL *PciIo = NULL;
    EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    UINT8 BaseClass = 0;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gPciIoProtocolGuid, (VOID **)&PciIo)) ||
        EFI_ERROR(
            PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET + 2, 1, &BaseClass)) ||
        BaseClass != PCI_CLASS_DISPLAY ||
        EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gDevicePathGuid, (VOID **)&Path))) {
      continue;
    }
    UINT64 Attributes = 0;
    if (!EFI_ERROR(PciIo->Attributes(PciIo, EfiPciIoAttributeOperationGet, 0, &Attributes)) &&
        (Attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE) != 0) {
      OnBoard = DevicePathAppendInstanceFree(OnBoard, Path);
    } else {
      AddIn = DevicePathAppendInstanceFree(AddIn, Path);
    }
  }
  gBS->FreePool(Handles);
  EFI_DEVICE_PATH_PROTOCOL *Video = DevicePathAppendInstanceFree(AddIn, OnBoard);
  if (Video != AddIn) {
    PoolFree(OnBoard);
  }
  ConnectDevicePathFully(Video);
  PoolFree(Video);
  return EFI_SUCCESS;
}

EFI_STATUS ConnectConOut(VOID) {
  ConnectConsoleVariable(u"ConOut");
  return EFI_SUCCESS;
}

EFI_STATUS MarkConOutReady(VOID) {
  InstallMarker(NULL, &gConOutReadyGuid);
  return EFI_SUCCESS;
}

EFI_STATUS ConnectConIn(VOID) {
  ConnectConsoleVariable(u"ConIn");
  return EFI_SUCCESS;
}

EFI_STATUS MarkConInReady(VOID) {
  InstallMarker(u"ConInDev", &gConInReadyGuid);
  return EFI_SUCCESS;
}

// Copies a device list the console drivers wrote into its console variable;
// a missing list leaves the variable as it is.
static VOID CopyDeviceList(IN const CHAR16 *DeviceList, IN const CHAR16 *Console,
                           IN OUT UINTN *Size, IN OUT VOID **Buffer) {
  if (!EFI_ERROR(ReadVariableToPool(DeviceList, &gGlobalVariableGuid, NULL, Size, Buffer))) {
    gRT->SetVariable(Console, &gGlobalVariableGuid, CONSOLE_VARIABLE_ATTRIBUTES, *Size, *Buffer);
  }
}

EFI_STATUS SaveConsoleVariables(VOID) {
  InstallMarker(NULL, &gConOutReadyGuid);
  InstallMarker(NULL, &gConInReadyGuid);

  UINTN Size = 0;
  VOID *Buffer = NULL;
  CopyDeviceList(u"ConOutDev", u"ConOut", &Size, &Buffer);
  CopyDeviceList(u"ConInDev", u"ConIn", &Size, &Buffer);

  // Standard error follows the output devices when no error device list was
  // written.
  EFI_STATUS Status = ReadVariableToPool(u"ErrOutDev", &gGlobalVariableGuid, NULL, &Size, &Buffer);
  if (Status == EFI_NOT_FOUND) {
    if (!EFI_ERROR(ReadVariableToPool(u"ConOutDev", &gGlobalVariableGuid, NULL, &Size, &Buffer))) {
      gRT->SetVariable(u"ErrOutDev", &gGlobalVariableGuid, DEVICE_LIST_ATTRIBUTES, Size, Buffer);
      gRT->SetVariable(u"ErrOut", &gGlobalVariableGuid, CONSOLE_VARIABLE_ATTRIBUTES, Size, Buffer);
    }
  } else if (!EFI_ERROR(Status)) {
    gRT->SetVariable(u"ErrOut", &gGlobalVariableGuid, CONSOLE_VARIABLE_ATTRIBUTES, Size, Buffer);
  }
  PoolFree(Buffer);
  return EFI_SUCCESS;
}
