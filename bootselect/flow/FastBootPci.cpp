// SPDX-License-Identifier: MIT
//
// PCI devices by class, as the fast-boot steps connect them.
#include "bootselect/flow/ConsoleConnect.h"
#include "bootselect/flow/FastBootSteps.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/PciIo.h"

// Filters the PCI handles by the class bytes in their configuration space and connects drivers to
// those that match. Failures are passed over silently: a handle that cannot be read counts as no
// match, and connection results are not looked at, so callers learn nothing about what was
// connected.
static const EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
static const EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// Configuration offset of the subclass byte; the base class follows it.
#define PCI_SUBCLASS_OFFSET 0x0A

BOOLEAN IsPciDeviceOfClass(IN EFI_HANDLE Handle, IN UINT8 BaseClass, IN UINT8 SubClass) {
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  UINT8 ClassWord[2] = {};
  // The bytes arrive subclass first: an AHCI controller reads 06 01, giving ClassWord[0] = 0x06
  // and ClassWord[1] = 0x01.
  return !EFI_ERROR(gBS->HandleProtocol(Handle, (EFI_GUID *)&gPciIoGuid, (VOID **)&PciIo)) &&
         PciIo != NULL &&
         !EFI_ERROR(
             PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_SUBCLASS_OFFSET, 2, ClassWord)) &&
         ClassWord[0] == SubClass && ClassWord[1] == BaseClass;
}

VOID ConnectPciDevicesOfClass(IN UINT8 BaseClass, IN UINT8 SubClass, IN BOOLEAN ConnectPaths) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gPciIoGuid, NULL, &Count, &Handles))) {
    return;
  }
  // The handle list is a snapshot, so PCI devices that first appear during these connections are
  // not visited.
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!IsPciDeviceOfClass(Handles[Index], BaseClass, SubClass)) {
      continue;
    }
    gBS->ConnectController(Handles[Index], NULL, NULL, TRUE);
    EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    if (ConnectPaths && !EFI_ERROR(gBS->HandleProtocol(Handles[Index], (EFI_GUID *)&gDevicePathGuid,
                                                       (VOID **)&Path))) {
      ConnectDevicePathFully(Path);
    }
  }
  PoolFree(Handles);
}
