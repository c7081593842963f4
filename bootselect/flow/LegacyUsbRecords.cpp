// SPDX-License-Identifier: MIT
//
// Slot 12: the USB host controllers are recorded for the legacy USB support
// (xHCI and EHCI, the controllers it serves), the event group that says the
// records are ready is signalled, and when the legacy USB state says legacy
// USB support is on, the platform's own legacy USB routine runs.
#include "bootselect/flow/LegacyUsbRecords.h"
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/PlatformSignals.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/Platform/LegacyUsb.h"
#include "uefi/Protocol/Platform/Signals.h"

LEGACY_USB_CONTROLLER_TABLE mXhciControllerRecords;
LEGACY_USB_CONTROLLER_TABLE mEhciControllerRecords;
UINTN mXhciControllerCount = 0;
UINTN mEhciControllerCount = 0;

static const EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
static const EFI_GUID gLegacyUsbReadyGroup = LEGACY_USB_READY_EVENT_GROUP_GUID;
static const EFI_GUID gLegacyUsbStateGuid = LEGACY_USB_STATE_PROTOCOL_GUID;
static const EFI_GUID gLegacyUsbRoutineGuid = LEGACY_USB_PLATFORM_ROUTINE_PROTOCOL_GUID;

#define CAPABILITY_BAR_INDEX 0

// Adds the controller behind PciIo to the table of its interface; other
// devices and controllers of other interfaces are left out.
static VOID RecordController(IN EFI_PCI_IO_PROTOCOL *PciIo) {
  UINT8 ClassCode[3] = {0, 0, 0}; // programming interface, subclass, base class
  UINT16 Ids[2] = {0, 0};         // vendor, device
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, 3, ClassCode)) ||
      ClassCode[2] != PCI_CLASS_SERIAL || ClassCode[1] != PCI_CLASS_SERIAL_USB) {
    return;
  }
  LEGACY_USB_CONTROLLER_TABLE *Table = NULL;
  UINTN *Count = NULL;
  if (ClassCode[0] == PCI_IF_XHCI) {
    Table = &mXhciControllerRecords;
    Count = &mXhciControllerCount;
  } else if (ClassCode[0] == PCI_IF_EHCI) {
    Table = &mEhciControllerRecords;
    Count = &mEhciControllerCount;
  } else {
    return;
  }
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  if (*Count >= LEGACY_USB_RECORDS_PER_TABLE ||
      EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function)) ||
      EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint16, 0, 2, Ids))) {
    return;
  }
  LEGACY_USB_CONTROLLER_RECORD *Record = &Table->Records[(*Count)++];
  Record->Bus = (UINT8)Bus;
  Record->Device = (UINT8)Device;
  Record->Function = (UINT8)Function;
  Record->ProgrammingInterface = ClassCode[0];
  Record->VendorId = Ids[0];
  Record->DeviceId = Ids[1];
  Record->Segment = (UINT32)Segment;
  UINT32 Capability = 0;
  if (PciIo->Mem.Read == NULL ||
      EFI_ERROR(
          PciIo->Mem.Read(PciIo, EfiPciIoWidthUint32, CAPABILITY_BAR_INDEX, 0, 1, &Capability))) {
    Capability = 0;
  }
  Record->CapabilityData = Capability;
}

// The platform's routine runs only when its legacy USB state record is
// there and says legacy USB support is on; without the routine nothing runs.
static VOID RunPlatformLegacyUsbRoutine(VOID) {
  LEGACY_USB_STATE_PROTOCOL *State = NULL;
  LEGACY_USB_PLATFORM_ROUTINE_PROTOCOL *Routine = NULL;
  if (EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gLegacyUsbStateGuid, NULL, (VOID **)&State)) ||
      State == NULL || State->State == NULL || State->State->LegacyUsbMode == 0) {
    return;
  }
  if (!EFI_ERROR(
          gBS->LocateProtocol((EFI_GUID *)&gLegacyUsbRoutineGuid, NULL, (VOID **)&Routine)) &&
      Routine != NULL && Routine->Run != NULL) {
    Routine->Run();
  }
}

EFI_STATUS PrepareLegacyUsbRecords(VOID) {
  ZeroMem(&mXhciControllerRecords, sizeof(mXhciControllerRecords));
  ZeroMem(&mEhciControllerRecords, sizeof(mEhciControllerRecords));
  mXhciControllerCount = 0;
  mEhciControllerCount = 0;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gPciIoGuid, NULL, &HandleCount,
                                         &Handles))) {
    for (UINTN Index = 0; Index < HandleCount; Index++) {
      EFI_PCI_IO_PROTOCOL *PciIo = NULL;
      if (!EFI_ERROR(
              gBS->HandleProtocol(Handles[Index], (EFI_GUID *)&gPciIoGuid, (VOID **)&PciIo)) &&
          PciIo != NULL) {
        RecordController(PciIo);
      }
    }
    gBS->FreePool(Handles);
  }
  SignalEventGroup(&gLegacyUsbReadyGroup);
  RunPlatformLegacyUsbRoutine();
  return EFI_SUCCESS;
}
