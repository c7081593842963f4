// SPDX-License-Identifier: MIT
//
// The consoles of a fast boot: video (the UEFI connection, or for a legacy
// boot the legacy video device), then by the policy's choices the USB
// devices, the PS/2 keyboard and mouse below the ISA bridge, the platform's
// input list and the serial console, each with its console-ready marker.
#include "bootselect/bootstate/FastBootState.h"
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/flow/ConsoleConnect.h"
#include "bootselect/flow/FastBootSteps.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/StatusCode.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/LegacyBios.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/Platform/BootOptionHook.h"
#include "uefi/Protocol/Sio.h"
#include "uefi/Protocol/StatusCode.h"

#define PROGRESS_CONSOLE_OUT_INIT 0x01030000U
#define PROGRESS_CONSOLE_IN_INIT  0x01010000U

static const EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
static const EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static const EFI_GUID gLegacyBiosGuid = EFI_LEGACY_BIOS_PROTOCOL_GUID;
static const EFI_GUID gLegacyUsbGuid = LEGACY_USB_STATE_PROTOCOL_GUID;
static const EFI_GUID gBootOptionHookGuid = BOOT_OPTION_HOOK_PROTOCOL_GUID;
static const EFI_GUID gSioGuid = EFI_SIO_PROTOCOL_GUID;
static const EFI_GUID gConOutReadyGuid = CONSOLE_OUT_READY_MARKER_GUID;
static const EFI_GUID gConInReadyGuid = CONSOLE_IN_READY_MARKER_GUID;

// The legacy video device: an add-in display controller first, then an
// on-board one. FALSE when there is none, or no legacy BIOS to run it.
static BOOLEAN ConnectLegacyVideo(VOID) {
  VOID *LegacyBios = NULL;
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gLegacyBiosGuid, NULL, &LegacyBios)) ||
      EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gPciIoGuid, NULL, &Count, &Handles))) {
    return TRUE; // nothing is connected here without them
  }
  EFI_HANDLE Video = NULL;
  for (UINTN Pass = 0; Pass < 2 && Video == NULL; Pass++) {
    BOOLEAN WantEmbedded = Pass == 1;
    for (UINTN Index = 0; Index < Count && Video == NULL; Index++) {
      EFI_PCI_IO_PROTOCOL *PciIo = NULL;
      UINT64 Attributes = 0;
      if (!IsPciDeviceOfClass(Handles[Index], PCI_CLASS_DISPLAY, PCI_CLASS_DISPLAY_VGA) ||
          EFI_ERROR(
              gBS->HandleProtocol(Handles[Index], (EFI_GUID *)&gPciIoGuid, (VOID **)&PciIo))) {
        continue;
      }
      PciIo->Attributes(PciIo, EfiPciIoAttributeOperationGet, 0, &Attributes);
      BOOLEAN Embedded = (Attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE) != 0;
      if (Embedded == WantEmbedded) {
        Video = Handles[Index];
      }
    }
  }
  PoolFree(Handles);
  if (Video == NULL) {
    return FALSE;
  }
  gBS->ConnectController(Video, NULL, NULL, TRUE);
  return TRUE;
}

static VOID ConnectFastBootVideo(VOID) {
  if (mFastBootPolicy->ConnectVideoAlways != 0 || IsUefiFastBoot() || !ConnectLegacyVideo()) {
    ConnectVideo();
  }
}

// The USB devices the legacy USB support knows of are saved through the
// boot-option hook and the policy's own USB data applied; the closing steps
// put them back and disconnect USB again.
static VOID SaveUsbState(VOID) {
  LEGACY_USB_STATE_PROTOCOL *LegacyUsb = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gLegacyUsbGuid, NULL, (VOID **)&LegacyUsb)) &&
      LegacyUsb != NULL && LegacyUsb->State != NULL) {
    mLegacyUsbRecord = LegacyUsb->State;
    mSavedUsbDeviceState = mLegacyUsbRecord->UsbDeviceState;
    mLegacyUsbRecord->UsbDeviceState = 0;
  }
  mFastBootUsbConnected = TRUE;
  BOOT_OPTION_HOOK_PROTOCOL *Hook = NULL;
  if (EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gBootOptionHookGuid, NULL, (VOID **)&Hook)) ||
      Hook == NULL || Hook->UsbService == NULL) {
    return;
  }
  UINTN Count = 0;
  Hook->UsbService(&Count, NULL, FAST_BOOT_USB_QUERY_COUNT);
  if (Count < 0x10000) {
    PoolFree(mSavedUsbRecords);
    mSavedUsbRecords = PoolAllocZeroed((Count + 1) * FAST_BOOT_USB_RECORD_SIZE);
    if (mSavedUsbRecords != NULL) {
      Hook->UsbService(mSavedUsbRecords, &Count, FAST_BOOT_USB_SAVE);
      mSavedUsbRecordCount = Count + 1;
    }
  }
  Hook->UsbService(mFastBootPolicy->UsbData, mFastBootPolicy->UsbDataState,
                   FAST_BOOT_USB_APPLY_POLICY);
}

static VOID ConnectBelowBridge(IN EFI_DEVICE_PATH_PROTOCOL *Bridge, IN UINT32 Hid) {
  ACPI_HID_DEVICE_PATH Node = {};
  Node.Header.Type = ACPI_DEVICE_PATH;
  Node.Header.SubType = ACPI_DP;
  Node.Header.Length[0] = sizeof(Node);
  Node.HID = Hid;
  EFI_DEVICE_PATH_PROTOCOL *Path =
      DevicePathAppendNode(Bridge, (const EFI_DEVICE_PATH_PROTOCOL *)&Node);
  ConnectDevicePathFully(Path);
  PoolFree(Path);
}

// The PS/2 keyboard and mouse below every ISA bridge; the bridge is
// remembered, so that the connect-everything pass can look below it for a
// floppy controller.
static VOID ConnectPs2Devices(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gPciIoGuid, NULL, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    if (!IsPciDeviceOfClass(Handles[Index], PCI_CLASS_BRIDGE, PCI_CLASS_BRIDGE_ISA) ||
        EFI_ERROR(
            gBS->HandleProtocol(Handles[Index], (EFI_GUID *)&gDevicePathGuid, (VOID **)&Path))) {
      continue;
    }
    gBS->ConnectController(Handles[Index], NULL, NULL, FALSE);
    ConnectBelowBridge(Path, EISA_PNP_ID(0x0303));
    ConnectBelowBridge(Path, EISA_PNP_ID(0x0F03));
    PoolFree(mIsaBridgePath);
    mIsaBridgeHandle = Handles[Index];
    mIsaBridgePath = DevicePathDuplicate(Path);
  }
  PoolFree(Handles);
}

// The platform's input connections: the devices named in ConIn.
static VOID ConnectConInDevices(VOID) {
  ConnectConsoleVariable(u"ConIn");
}

typedef VOID (*INPUT_CONNECTION)(VOID);
static const INPUT_CONNECTION mInputConnections[] = {
    ConnectConInDevices,
    NULL,
};

static BOOLEAN IsSerialPortPath(IN const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !DevicePathIsEnd(Node);
       Node = DevicePathNextNode(Node)) {
    if (Node->Type == ACPI_DEVICE_PATH && Node->SubType == ACPI_DP &&
        DevicePathNodeLength(Node) >= sizeof(ACPI_HID_DEVICE_PATH) &&
        ((const ACPI_HID_DEVICE_PATH *)Node)->HID == EISA_PNP_ID(0x0501)) {
      return TRUE;
    }
  }
  return FALSE;
}

static VOID ConnectSerialConsole(VOID) {
  ConnectPciDevicesOfClass(PCI_CLASS_SCC, PCI_SUBCLASS_SERIAL, TRUE);
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gSioGuid, NULL, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    if (EFI_ERROR(
            gBS->HandleProtocol(Handles[Index], (EFI_GUID *)&gDevicePathGuid, (VOID **)&Path)) ||
        !DevicePathIsWellFormed(Path) || !IsSerialPortPath(Path)) {
      continue;
    }
    gBS->ConnectController(Handles[Index], NULL, NULL, TRUE);
    ConnectDevicePathFully(Path);
  }
  PoolFree(Handles);
}

EFI_STATUS FastConnectConsoles(VOID) {
  ReportProgress(PROGRESS_CONSOLE_OUT_INIT);
  ConnectFastBootVideo();
  InstallMarker(NULL, &gConOutReadyGuid);
  ReportProgress(PROGRESS_CONSOLE_IN_INIT);
  if (mFastBootPolicy->UsbHandling != 0) {
    if (mFastBootPolicy->UsbHandling == FAST_BOOT_USB_DISCONNECT) {
      SaveUsbState();
    }
    ApplyPciDevicePolicy();
  }
  if (mFastBootPolicy->ConnectPs2Devices != 0) {
    ConnectPs2Devices();
  }
  if (mFastBootPolicy->RunInputConnections != 0) {
    for (UINTN Index = 0; mInputConnections[Index] != NULL; Index++) {
      mInputConnections[Index]();
    }
  }
  if (mFastBootPolicy->ConnectSerialConsole != 0) {
    ConnectSerialConsole();
  }
  InstallMarker(u"ConInDev", &gConInReadyGuid);
  return EFI_SUCCESS;
}
