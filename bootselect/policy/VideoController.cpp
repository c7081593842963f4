// SPDX-License-Identifier: MIT
//
// Slot 10: connects the on-board display controller (the embedded display
// device at bus 0, device 2, function 0) before any other video device, and
// clears the screen to black when SaSetup asks for it.
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/ConsoleConnect.h"
#include "bootselect/policy/GraphicsPolicy.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/VariableGuids.h"

// Narrows the PCI I/O handles to embedded display controllers at the fixed location, joins their
// device paths into one multi-instance path and hands it to ConnectDevicePathFully. The
// clear-screen request is handled afterwards, since connecting the display may be what installs
// the graphics output protocol that ClearScreen looks up. A failure in either part only skips that
// part, and the step still returns EFI_SUCCESS.
static const EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
static const EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static const EFI_GUID gGraphicsOutputGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
static const EFI_GUID gSaSetupGuid = SA_SETUP_VARIABLE_GUID;

#define ON_BOARD_DISPLAY_DEVICE 2

static BOOLEAN IsOnBoardDisplay(IN EFI_PCI_IO_PROTOCOL *PciIo) {
  UINT8 BaseClass = 0;
  // The class code is three bytes: programming interface, subclass, base class. Offset 2 therefore
  // picks the base class, which accepts display controllers of any subclass.
  if (EFI_ERROR(
          PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET + 2, 1, &BaseClass)) ||
      BaseClass != PCI_CLASS_DISPLAY) {
    return FALSE;
  }
  UINTN Segment = 0;
  UINTN Bus = 0;
  UINTN Device = 0;
  UINTN Function = 0;
  if (EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function)) || Bus != 0 ||
      Device != ON_BOARD_DISPLAY_DEVICE || Function != 0) {
    return FALSE;
  }
  UINT64 Attributes = 0;
  // The location alone is not enough: the device must also report itself as embedded, and a failed
  // attribute query counts as no.
  return !EFI_ERROR(PciIo->Attributes(PciIo, EfiPciIoAttributeOperationGet, 0, &Attributes)) &&
         (Attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE) != 0;
}

static EFI_DEVICE_PATH_PROTOCOL *CollectOnBoardDisplays(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gPciIoGuid, NULL, &Count, &Handles))) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Collected = NULL;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_IO_PROTOCOL *PciIo = NULL;
    EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gPciIoGuid, (VOID **)&PciIo)) ||
        EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gDevicePathGuid, (VOID **)&Path)) ||
        !IsOnBoardDisplay(PciIo)) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Joined = DevicePathAppendInstanceFree(Collected, Path);
    // Collected is replaced only by a non-NULL result, so it stays NULL until the first display
    // has been added.
    if (Joined != NULL) {
      Collected = Joined;
    }
  }
  gBS->FreePool(Handles);
  return Collected;
}

static BOOLEAN IsClearScreenRequested(VOID) {
  UINT8 *SaSetup = (UINT8 *)PoolAllocZeroed(SA_SETUP_SIZE);
  if (SaSetup == NULL) {
    return FALSE;
  }
  UINTN Size = SA_SETUP_SIZE;
  // GetVariable sets Size to the length actually read, so a record too short to hold the flag
  // counts as no request, as does a failed read.
  BOOLEAN Requested =
      !EFI_ERROR(gRT->GetVariable(SA_SETUP_VARIABLE_NAME, &gSaSetupGuid, NULL, &Size, SaSetup)) &&
      Size > SA_SETUP_CLEAR_SCREEN_OFFSET && SaSetup[SA_SETUP_CLEAR_SCREEN_OFFSET] != 0;
  PoolFree(SaSetup);
  return Requested;
}

static VOID ClearScreen(VOID) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gGraphicsOutputGuid, NULL, (VOID **)&Gop)) || Gop == NULL ||
      Gop->Mode == NULL) {
    return;
  }
  UINTN InfoSize = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = NULL;
  // QueryMode allocates Info for the caller, which is why it is freed after the fill. The current
  // mode number is queried to get the size of the visible screen.
  if (EFI_ERROR(Gop->QueryMode(Gop, Gop->Mode->Mode, &InfoSize, &Info)) || Info == NULL) {
    return;
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Black = {0, 0, 0, 0};
  // A video fill takes its colour from the single pixel and ignores the source coordinates; Delta
  // is not used either, so these are 0.
  Gop->Blt(Gop, &Black, EfiBltVideoFill, 0, 0, 0, 0, Info->HorizontalResolution,
           Info->VerticalResolution, 0);
  gBS->FreePool(Info);
}

EFI_STATUS SelectVideoController(VOID) {
  EFI_DEVICE_PATH_PROTOCOL *Displays = CollectOnBoardDisplays();
  if (Displays != NULL) {
    ConnectDevicePathFully(Displays);
    PoolFree(Displays);
  }
  if (IsClearScreenRequested()) {
    ClearScreen();
  }
  return EFI_SUCCESS;
}
