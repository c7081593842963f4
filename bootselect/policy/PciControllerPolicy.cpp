// SPDX-License-Identifier: MIT
//
// Connection of PCI controllers by class code: every USB host controller
// before the keyboard console is connected (slot 27), and the RAID
// controllers re-bound after the device-blocking policy may have changed
// which drivers are allowed on them (slot 36).
#include "bootselect/flow/BootFlowSteps.h"
#include "common/ModuleGlobals.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/VariableGuids.h"

static const EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
static const EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static const EFI_GUID gRaidStatusGuid = PLATFORM_RUNTIME_VARIABLE_GUID;

#define RAID_DRIVER_BLOCKING_STATUS_NAME u"RaidDriverBlockingStatus"

static BOOLEAN HasClass(IN EFI_HANDLE Handle, IN UINT8 BaseClass, IN UINT8 SubClass) {
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  UINT32 RevisionAndClass = 0;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gPciIoGuid, (VOID **)&PciIo)) ||
      EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, PCI_REVISION_ID_OFFSET, 1,
                                &RevisionAndClass))) {
    return FALSE;
  }
  return (UINT8)(RevisionAndClass >> 24) == BaseClass &&
         (UINT8)(RevisionAndClass >> 16) == SubClass;
}

// Lists the PCI I/O handles of one class, gathered at the front of the
// listed array in their order; the caller frees *Handles.
static EFI_STATUS ListPciClass(IN UINT8 BaseClass, IN UINT8 SubClass, OUT UINTN *Count,
                               OUT EFI_HANDLE **Handles) {
  UINTN Listed = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gPciIoGuid, NULL, &Listed, Handles);
  *Count = 0;
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Listed; Index++) {
    if (HasClass((*Handles)[Index], BaseClass, SubClass)) {
      (*Handles)[(*Count)++] = (*Handles)[Index];
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ApplyPciDevicePolicy(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = ListPciClass(PCI_CLASS_SERIAL, PCI_CLASS_SERIAL_USB, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    gBS->ConnectController(Handles[Index], NULL, NULL, TRUE);
  }
  gBS->FreePool(Handles);
  return EFI_SUCCESS;
}

// Closes the device path of Controller for every driver that holds it by
// driver alone (an exclusive hold is left).
static VOID DetachDrivers(IN EFI_HANDLE Controller) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
  UINTN EntryCount = 0;
  if (EFI_ERROR(
          gBS->OpenProtocolInformation(Controller, &gDevicePathGuid, &Entries, &EntryCount))) {
    return;
  }
  for (UINTN Index = 0; Index < EntryCount; Index++) {
    if (Entries[Index].Attributes == EFI_OPEN_PROTOCOL_BY_DRIVER) {
      gBS->CloseProtocol(Controller, &gDevicePathGuid, Entries[Index].AgentHandle,
                         Entries[Index].ControllerHandle);
    }
  }
  gBS->FreePool(Entries);
}

EFI_STATUS ApplyRaidDriverBlocking(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(
          ListPciClass(PCI_CLASS_MASS_STORAGE, PCI_CLASS_MASS_STORAGE_RAID, &Count, &Handles))) {
    return EFI_SUCCESS;
  }
  UINT8 Blocking = 0;
  UINTN Size = sizeof(Blocking);
  if (!EFI_ERROR(gRT->GetVariable(RAID_DRIVER_BLOCKING_STATUS_NAME, &gRaidStatusGuid, NULL, &Size,
                                  &Blocking)) &&
      Blocking != 0) {
    for (UINTN Index = 0; Index < Count; Index++) {
      DetachDrivers(Handles[Index]);
      gBS->ConnectController(Handles[Index], NULL, NULL, TRUE);
    }
  }
  gBS->FreePool(Handles);
  return EFI_SUCCESS;
}
