// SPDX-License-Identifier: MIT
//
// The graphics output chosen by the user, stored as a device path in
// QorGopOutputDp. Slot 19 connects it and forgets a choice that no longer
// names an output; slot 20 takes over the Start member of the drivers that
// manage display controllers, so that every later start of a display
// produces only the chosen output (the last node of the chosen path is
// handed to the driver as the remaining device path).
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/ConsoleConnect.h"
#include "bootselect/policy/GraphicsPolicy.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/String.h"
#include "common/Variable.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/Platform/Signals.h"
#include "uefi/VariableGuids.h"

static const EFI_GUID gGopOutputVariableGuid = GOP_OUTPUT_DEVICE_VARIABLE_GUID;
static const EFI_GUID gGraphicsOutputGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
static const EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static const EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
static const EFI_GUID gDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
static const EFI_GUID gExemptionMarkerGuid = DRIVER_EXEMPTION_MARKER_GUID;

// One taken-over driver: its binding and the Start it had before.
struct VIDEO_HOOK_RECORD {
  VIDEO_HOOK_RECORD *Next;
  VIDEO_HOOK_RECORD *Previous;
  EFI_DRIVER_BINDING_PROTOCOL *Binding;
  EFI_DRIVER_BINDING_START SavedStart;
};

// The list head links to itself when empty.
static VIDEO_HOOK_RECORD mHookList = {&mHookList, &mHookList, NULL, NULL};
static BOOLEAN mGopOutputConnected = FALSE;

VOID ResetGopOutputState(VOID) {
  mHookList.Next = &mHookList;
  mHookList.Previous = &mHookList;
  mGopOutputConnected = FALSE;
}

// Reads QorGopOutputDp into a new pool buffer (the caller frees it); NULL
// when it is missing or not a well-formed device path within its data.
static EFI_DEVICE_PATH_PROTOCOL *ReadChosenOutput(OUT UINTN *Size) {
  VOID *Buffer = NULL;
  *Size = 0;
  EFI_STATUS Status =
      ReadVariableToPool(GOP_OUTPUT_VARIABLE_NAME, &gGopOutputVariableGuid, NULL, Size, &Buffer);
  if (EFI_ERROR(Status) || Buffer == NULL) {
    PoolFree(Buffer);
    return NULL;
  }
  if (!DevicePathIsWellFormedWithin(Buffer, *Size, NULL)) {
    // Kept as it is: slot 19 forgets it as a choice that names no output.
    PoolFree(Buffer);
    return NULL;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)Buffer;
}

static BOOLEAN IsChosenOutputPresent(IN const EFI_DEVICE_PATH_PROTOCOL *Chosen, IN UINTN Size) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &gGraphicsOutputGuid, NULL, &Count, &Handles))) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; Index < Count && !Found; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gDevicePathGuid, (VOID **)&Path)) &&
        DevicePathSize(Path) == Size && MemCompare(Path, Chosen, Size) == 0) {
      Found = TRUE;
    }
  }
  gBS->FreePool(Handles);
  return Found;
}

EFI_STATUS ApplyGopOutputSelection(VOID) {
  UINTN Size = 0;
  VOID *Stored = NULL;
  if (EFI_ERROR(ReadVariableToPool(GOP_OUTPUT_VARIABLE_NAME, &gGopOutputVariableGuid, NULL, &Size,
                                   &Stored))) {
    PoolFree(Stored);
    return EFI_SUCCESS;
  }
  BOOLEAN Present = FALSE;
  if (Stored != NULL && DevicePathIsWellFormedWithin(Stored, Size, NULL)) {
    ConnectDevicePathFully((EFI_DEVICE_PATH_PROTOCOL *)Stored);
    Present = IsChosenOutputPresent((EFI_DEVICE_PATH_PROTOCOL *)Stored, Size);
  }
  if (!Present) {
    gRT->SetVariable(GOP_OUTPUT_VARIABLE_NAME, &gGopOutputVariableGuid, 0, 0, NULL);
  }
  PoolFree(Stored);
  return EFI_SUCCESS;
}

static BOOLEAN HandleHasProtocol(IN EFI_HANDLE Handle, IN const EFI_GUID *Guid) {
  return !EFI_ERROR(
      gBS->OpenProtocol(Handle, Guid, NULL, gImageHandle, Handle, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

static BOOLEAN IsValidHandle(IN EFI_HANDLE Handle) {
  EFI_GUID **Protocols = NULL;
  UINTN Count = 0;
  if (Handle == NULL || EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Protocols, &Count))) {
    return FALSE;
  }
  gBS->FreePool(Protocols);
  return TRUE;
}

// The BY_DRIVER agent among the open records of one protocol of Handle.
static BOOLEAN FindAgentOn(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, IN EFI_HANDLE Controller,
                           OUT EFI_HANDLE *Agent) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
  UINTN EntryCount = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Handle, Protocol, &Entries, &EntryCount))) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; Index < EntryCount && !Found; Index++) {
    if (Entries[Index].ControllerHandle == Controller &&
        (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
        IsValidHandle(Entries[Index].AgentHandle)) {
      *Agent = Entries[Index].AgentHandle;
      Found = TRUE;
    }
  }
  gBS->FreePool(Entries);
  return Found;
}

EFI_STATUS FindManagingDriver(IN EFI_HANDLE ControllerHandle, OUT EFI_HANDLE *AgentHandle) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &HandleCount, &Handles))) {
    return EFI_NOT_FOUND;
  }
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; Index < HandleCount && !Found; Index++) {
    EFI_GUID **Protocols = NULL;
    UINTN ProtocolCount = 0;
    if (EFI_ERROR(gBS->ProtocolsPerHandle(Handles[Index], &Protocols, &ProtocolCount))) {
      continue;
    }
    for (UINTN Protocol = 0; Protocol < ProtocolCount && !Found; Protocol++) {
      Found = FindAgentOn(Handles[Index], Protocols[Protocol], ControllerHandle, AgentHandle);
    }
    gBS->FreePool(Protocols);
  }
  gBS->FreePool(Handles);
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The record of Binding itself, or else of a copy of it (an interface with
// the same first member).
static VIDEO_HOOK_RECORD *FindHook(IN const EFI_DRIVER_BINDING_PROTOCOL *Binding) {
  for (VIDEO_HOOK_RECORD *Record = mHookList.Next; Record != &mHookList; Record = Record->Next) {
    if (Record->Binding == Binding) {
      return Record;
    }
  }
  for (VIDEO_HOOK_RECORD *Record = mHookList.Next; Record != &mHookList; Record = Record->Next) {
    if (Record->Binding->Supported == Binding->Supported) {
      return Record;
    }
  }
  return NULL;
}

static BOOLEAN IsDisplayController(IN EFI_HANDLE Handle) {
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  UINT8 BaseClass = 0;
  return !EFI_ERROR(gBS->HandleProtocol(Handle, &gPciIoGuid, (VOID **)&PciIo)) &&
         !EFI_ERROR(
             PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET + 2, 1, &BaseClass)) &&
         BaseClass == PCI_CLASS_DISPLAY;
}

// Takes over the Start of the driver of one display controller. A driver
// that manages several displays is taken over once: a second takeover would
// save GopOutputStart as its own Start.
static VOID TakeOverDisplayDriver(IN EFI_HANDLE Controller) {
  EFI_HANDLE Driver = NULL;
  if (EFI_ERROR(FindManagingDriver(Controller, &Driver)) ||
      HandleHasProtocol(Driver, &gExemptionMarkerGuid) || !IsDisplayController(Controller)) {
    return;
  }
  EFI_DRIVER_BINDING_PROTOCOL *Binding = NULL;
  if (EFI_ERROR(gBS->OpenProtocol(Driver, &gDriverBindingGuid, (VOID **)&Binding, gImageHandle,
                                  NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      Binding == NULL || Binding->Start == GopOutputStart) {
    return;
  }
  VIDEO_HOOK_RECORD *Record = (VIDEO_HOOK_RECORD *)PoolAllocZeroed(sizeof(VIDEO_HOOK_RECORD));
  if (Record == NULL) {
    return;
  }
  Record->Binding = Binding;
  Record->SavedStart = Binding->Start;
  Binding->Start = GopOutputStart;
  Record->Previous = mHookList.Previous;
  Record->Next = &mHookList;
  mHookList.Previous->Next = Record;
  mHookList.Previous = Record;
}

EFI_STATUS ConnectGopOutput(VOID) {
  if (mGopOutputConnected) {
    return EFI_SUCCESS;
  }
  mGopOutputConnected = TRUE;
  UINTN Size = 0;
  EFI_DEVICE_PATH_PROTOCOL *Chosen = ReadChosenOutput(&Size);
  if (Chosen == NULL) {
    return EFI_SUCCESS;
  }
  PoolFree(Chosen);
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gPciIoGuid, NULL, &Count, &Handles))) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    TakeOverDisplayDriver(Handles[Index]);
  }
  gBS->FreePool(Handles);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GopOutputStart(IN EFI_DRIVER_BINDING_PROTOCOL *This,
                                 IN EFI_HANDLE ControllerHandle,
                                 IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  VIDEO_HOOK_RECORD *Record = This == NULL ? NULL : FindHook(This);
  if (Record == NULL || Record->SavedStart == NULL) {
    return EFI_NOT_FOUND;
  }
  UINTN Size = 0;
  EFI_DEVICE_PATH_PROTOCOL *Chosen = ReadChosenOutput(&Size);
  if (Chosen == NULL) {
    return Record->SavedStart(This, ControllerHandle, RemainingDevicePath);
  }
  EFI_STATUS Status = EFI_ALREADY_STARTED;
  EFI_DEVICE_PATH_PROTOCOL *LastNode = DevicePathLastNode(Chosen);
  if (!IsChosenOutputPresent(Chosen, Size)) {
    Status =
        LastNode == NULL ? EFI_NOT_FOUND : Record->SavedStart(This, ControllerHandle, LastNode);
    if (EFI_ERROR(Status)) {
      Status = Record->SavedStart(This, ControllerHandle, RemainingDevicePath);
    } else {
      Status = EFI_SUCCESS;
    }
  }
  PoolFree(Chosen);
  return Status;
}
