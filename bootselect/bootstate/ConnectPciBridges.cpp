// SPDX-License-Identifier: MIT
//
// Slot 11: the ISA bridges are connected early (not recursively), so that
// the legacy devices behind them exist before the consoles are connected.
#include "bootselect/flow/BootFlowSteps.h"
#include "common/ModuleGlobals.h"
#include "uefi/Protocol/PciIo.h"

static const EFI_GUID gBridgePciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;

#define PCI_CLASS_BRIDGE        0x06
#define PCI_SUBCLASS_ISA_BRIDGE 0x01

// The class code dword at offset 8 holds the revision in its low byte, then
// the programming interface, the subclass and the base class.
static BOOLEAN IsIsaBridge(IN EFI_HANDLE Handle) {
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, (EFI_GUID *)&gBridgePciIoGuid, (VOID **)&PciIo)) ||
      PciIo == NULL) {
    return FALSE;
  }
  UINT32 ClassDword = 0;
  if (EFI_ERROR(
          PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, PCI_CLASSCODE_OFFSET - 1, 1, &ClassDword))) {
    return FALSE;
  }
  return (ClassDword >> 24) == PCI_CLASS_BRIDGE &&
         ((ClassDword >> 16) & 0xFF) == PCI_SUBCLASS_ISA_BRIDGE;
}

EFI_STATUS ConnectPciBridges(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gBridgePciIoGuid, NULL, &Count,
                                        &Handles))) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (IsIsaBridge(Handles[Index])) {
      gBS->ConnectController(Handles[Index], NULL, NULL, FALSE);
    }
  }
  gBS->FreePool(Handles);
  return EFI_SUCCESS;
}
