// SPDX-License-Identifier: MIT
//
// Boot flow steps that connect buses and devices, dispatch late drivers and
// shadow legacy option ROMs.
#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/flow/ConnectEverything.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Protocol/PciRootBridgeIo.h"

// Binds drivers to controllers through separate steps: root bridges alone, then the BDS handle
// snapshot recursively, with driver dispatch and legacy option ROM shadowing on their own. The
// steps return EFI_SUCCESS whatever the firmware calls report, so a failed connection or an absent
// protocol does not show in the status. ConnectAllHandles walks mBdsHandles, not the list
// SnapshotHandles fills.
static const EFI_GUID gRootBridgeIoGuid = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID;
static const EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static const EFI_GUID gLegacyBiosGuid = EFI_LEGACY_BIOS_PROTOCOL_GUID;
static const EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// ACPI _HIDs of the floppy controllers the connect-everything pass looks for.
static const UINT32 gFloppyControllerHids[] = {EISA_PNP_ID(0x0604), EISA_PNP_ID(0x0700)};

UINTN mSlot0HandleCount = 0;
EFI_HANDLE *mSlot0Handles = NULL;

EFI_STATUS SnapshotHandles(VOID) {
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &mSlot0HandleCount, &mSlot0Handles))) {
    // Count and array are reset together, so a failed lookup reads as an empty list.
    mSlot0HandleCount = 0;
    mSlot0Handles = NULL;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ConnectRootBridges(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gRootBridgeIoGuid, NULL, &Count, &Handles))) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // Recursive is FALSE, so drivers start on the bridge handle itself and the children they
    // create are left for a later connection.
    gBS->ConnectController(Handles[Index], NULL, NULL, FALSE);
  }
  gBS->FreePool(Handles);
  return EFI_SUCCESS;
}

// The handle lookup runs afresh, so root bridges that appeared since the earlier pass are
// included.
EFI_STATUS ConnectRootBridgesAgain(VOID) {
  return ConnectRootBridges();
}

// A floppy controller found below the remembered ISA bridge that produced no
// block device is disconnected again.
static VOID DisconnectEmptyFloppyController(VOID) {
  for (UINTN Index = 0; Index < ARRAY_COUNT(gFloppyControllerHids); Index++) {
    ACPI_HID_DEVICE_PATH Node = {};
    Node.Header.Type = ACPI_DEVICE_PATH;
    Node.Header.SubType = ACPI_DP;
    // The node is 12 bytes (4 header, 4 HID, 4 UID), so the low length byte is enough; the high
    // byte stays 0 from the initializer.
    Node.Header.Length[0] = sizeof(Node);
    Node.HID = gFloppyControllerHids[Index];
    Node.UID = 0;
    EFI_DEVICE_PATH_PROTOCOL *Path =
        DevicePathAppendNode(mIsaBridgePath, (EFI_DEVICE_PATH_PROTOCOL *)&Node);
    if (Path == NULL) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
    EFI_HANDLE Handle = NULL;
    // The lookup succeeds even when only the ISA bridge part matches. Remaining then still points
    // at the ACPI node, and the end test rejects it. Remaining points into Path, so the test must
    // come before the free.
    BOOLEAN Resolved = !EFI_ERROR(gBS->LocateDevicePath(&gDevicePathGuid, &Remaining, &Handle)) &&
                       DevicePathIsEnd(Remaining);
    PoolFree(Path);
    if (!Resolved) {
      continue;
    }
    VOID *BlockIo = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handle, &gBlockIoGuid, &BlockIo))) {
      // Passing Handle as the child stops only the floppy controller; other children of the bridge
      // stay connected.
      gBS->DisconnectController(mIsaBridgeHandle, NULL, Handle);
    }
    // The first HID that resolves ends the search, with or without a block device.
    return;
  }
}

VOID ConnectAllHandles(VOID) {
  for (UINTN Index = 0; Index < mBdsHandleCount; Index++) {
    gBS->ConnectController(mBdsHandles[Index], NULL, NULL, TRUE);
  }
  if (mIsaBridgeHandle != NULL && mIsaBridgePath != NULL) {
    DisconnectEmptyFloppyController();
  }
}

EFI_STATUS ConnectEverything(VOID) {
  ConnectAllHandles();
  return EFI_SUCCESS;
}

EFI_STATUS ShadowLegacyOptionRoms(VOID) {
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gLegacyBiosGuid, NULL, (VOID **)&LegacyBios))) {
    LegacyBios->ShadowAllLegacyOproms(LegacyBios);
  }
  return EFI_SUCCESS;
}

EFI_STATUS DispatchDrivers(VOID) {
  if (mDxeServices != NULL) {
    mDxeServices->Dispatch();
  }
  return EFI_SUCCESS;
}
