// SPDX-License-Identifier: MIT
//
// Trusted consoles: the ConIn and ConOut instances that lie under the
// platform's trusted USB host controller (input) or on-board graphics
// controller (output), or that the console override service names. Only
// these are connected here; the rest of the console variables is left to the
// normal console connection.
#include "bootselect/flow/BootSelectState.h"
#include "bootselect/policy/TrustedDevices.h"
#include "common/Memory.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/String.h"
#include "common/Variable.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/PciIo.h"

static const EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static const EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
static const EFI_GUID gOverrideGuid = TRUSTED_CONSOLE_OVERRIDE_PROTOCOL_GUID;

#define PCI_ROOT_HID EISA_PNP_ID(0x0A03)

#pragma pack(push, 1)
struct TRUSTED_CONSOLE_PATH {
  ACPI_HID_DEVICE_PATH Root;
  PCI_DEVICE_PATH Pci;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// PciRoot(0x0)/Pci(0x14,0x0): the on-board USB host controller.
static const TRUSTED_CONSOLE_PATH gTrustedConsoleIn = {
    {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, PCI_ROOT_HID, 0},
    {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}}, 0, 0x14},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};

// PciRoot(0x0)/Pci(0x2,0x0): the on-board graphics controller.
static const TRUSTED_CONSOLE_PATH gTrustedConsoleOut = {
    {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, PCI_ROOT_HID, 0},
    {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}}, 0, 0x02},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};

static BOOLEAN IsAcpiAdrNode(IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == ACPI_DEVICE_PATH && Node->SubType == ACPI_ADR_DP;
}

static BOOLEAN IsUsbShortForm(IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == MESSAGING_DEVICE_PATH &&
         (Node->SubType == MSG_USB_CLASS_DP || Node->SubType == MSG_USB_WWID_DP);
}

// Writes an end node over the first ACPI _ADR node of a well-formed path.
static VOID EndAtFirstAcpiAdr(IN OUT EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Path; !DevicePathIsEndType(Node);
       Node = DevicePathNextNode(Node)) {
    if (IsAcpiAdrNode(Node)) {
      DevicePathSetEndNode(Node, END_ENTIRE_DEVICE_PATH_SUBTYPE);
      return;
    }
  }
}

// TRUE when the first instance of Reference, end node included, equals the
// start of Copy (CopySize bytes).
static BOOLEAN MatchesOverridePath(IN const EFI_DEVICE_PATH_PROTOCOL *Copy, IN UINTN CopySize) {
  TRUSTED_CONSOLE_OVERRIDE_PROTOCOL *Override = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gOverrideGuid, NULL, (VOID **)&Override)) ||
      Override == NULL || Override->IsOverrideActive == NULL || !Override->IsOverrideActive()) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *OverridePath = NULL;
  if (Override->GetOverridePath == NULL || !Override->GetOverridePath(&OverridePath)) {
    return FALSE;
  }
  // The service's path is walked in a copy of our own.
  EFI_DEVICE_PATH_PROTOCOL *Paths = DevicePathDuplicateStrict(OverridePath);
  EFI_DEVICE_PATH_PROTOCOL *Walk = Paths;
  UINTN FirstSize = 0;
  EFI_DEVICE_PATH_PROTOCOL *First = DevicePathNextInstance(&Walk, &FirstSize);
  BOOLEAN Equal = First != NULL && CopySize >= FirstSize && MemCompare(Copy, First, FirstSize) == 0;
  PoolFree(First);
  PoolFree(Paths);
  return Equal;
}

// TRUE when Copy begins with one instance of Reference (without its end node).
// The instance walk writes into the path it walks, so it walks a pool copy of
// the built-in reference.
static BOOLEAN BeginsWithReference(IN const EFI_DEVICE_PATH_PROTOCOL *Copy, IN UINTN CopySize,
                                   IN const EFI_DEVICE_PATH_PROTOCOL *Reference) {
  EFI_DEVICE_PATH_PROTOCOL *References = DevicePathDuplicateStrict(Reference);
  BOOLEAN Found = FALSE;
  EFI_DEVICE_PATH_PROTOCOL *Walk = References;
  while (Walk != NULL && !Found) {
    EFI_DEVICE_PATH_PROTOCOL *Before = Walk;
    UINTN InstanceSize = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = DevicePathNextInstance(&Walk, &InstanceSize);
    if (Instance == NULL && Walk == Before) {
      break;
    }
    BOOLEAN Equal = Instance != NULL && InstanceSize >= END_DEVICE_PATH_LENGTH &&
                    CopySize >= InstanceSize - END_DEVICE_PATH_LENGTH &&
                    MemCompare(Copy, Instance, InstanceSize - END_DEVICE_PATH_LENGTH) == 0;
    PoolFree(Instance);
    Found = Equal;
  }
  PoolFree(References);
  return Found;
}

// A kind other than input and output is never trusted, so the override is
// not asked for it.
BOOLEAN IsTrustedConsolePath(IN UINTN Kind, IN const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  if (Instance == NULL || (Kind != TRUSTED_CONSOLE_INPUT && Kind != TRUSTED_CONSOLE_OUTPUT)) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *Copy = DevicePathDuplicateStrict(Instance);
  if (Copy == NULL) {
    return FALSE;
  }
  BOOLEAN Trusted = MatchesOverridePath(Copy, DevicePathSizeStrict(Copy));
  if (!Trusted) {
    const EFI_DEVICE_PATH_PROTOCOL *Reference =
        (const EFI_DEVICE_PATH_PROTOCOL *)&gTrustedConsoleIn;
    if (Kind == TRUSTED_CONSOLE_OUTPUT) {
      EndAtFirstAcpiAdr(Copy);
      Reference = (const EFI_DEVICE_PATH_PROTOCOL *)&gTrustedConsoleOut;
    }
    Trusted = BeginsWithReference(Copy, DevicePathSizeStrict(Copy), Reference);
  }
  PoolFree(Copy);
  return Trusted;
}

EFI_STATUS ConnectUsbShortForm(IN EFI_DEVICE_PATH_PROTOCOL *Instance) {
  if (Instance == NULL || !IsUsbShortForm(Instance)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gPciIoGuid, NULL, &Count, &Handles))) {
    return EFI_NOT_FOUND;
  }
  BOOLEAN Connected = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_IO_PROTOCOL *PciIo = NULL;
    UINT8 ClassCode[3] = {0, 0, 0};
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gPciIoGuid, (VOID **)&PciIo)) ||
        EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, 3, ClassCode))) {
      continue;
    }
    if (ClassCode[2] == PCI_CLASS_SERIAL && ClassCode[1] == PCI_CLASS_SERIAL_USB &&
        !EFI_ERROR(gBS->ConnectController(Handles[Index], NULL, Instance, FALSE))) {
      Connected = TRUE;
    }
  }
  gBS->FreePool(Handles);
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

static EFI_TPL CurrentTpl(VOID) {
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);
  return Tpl;
}

EFI_STATUS ConnectDevicePathToHandle(IN EFI_DEVICE_PATH_PROTOCOL *Path, OUT EFI_HANDLE *Handle) {
  if (Path == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_TPL Tpl = CurrentTpl();
  EFI_HANDLE Previous = NULL;
  for (;;) {
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
    EFI_HANDLE Found = NULL;
    EFI_STATUS Status = gBS->LocateDevicePath(&gDevicePathGuid, &Remaining, &Found);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Found == Previous) {
      // No driver made the next node last time: a driver dispatched late may.
      if (Tpl != TPL_APPLICATION || mDxeServices == NULL) {
        return EFI_NOT_FOUND;
      }
      Status = mDxeServices->Dispatch();
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    Previous = Found;
    Status = gBS->ConnectController(Found, NULL, Remaining, FALSE);
    if (Status == EFI_NOT_FOUND) {
      Status = EFI_SUCCESS;
    }
    if (Handle != NULL) {
      *Handle = Found;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (DevicePathIsEnd(Remaining)) {
      return EFI_SUCCESS;
    }
  }
}

// The node at which a trusted instance is cut before it is connected: the
// first ACPI _ADR node, or a controller node right before one; NULL when the
// instance has neither.
static EFI_DEVICE_PATH_PROTOCOL *FindCutNode(IN EFI_DEVICE_PATH_PROTOCOL *Instance) {
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Instance; !DevicePathIsEndType(Node);
       Node = DevicePathNextNode(Node)) {
    if (IsAcpiAdrNode(Node)) {
      return Node;
    }
    if (Node->Type == HARDWARE_DEVICE_PATH && Node->SubType == HW_CONTROLLER_DP &&
        IsAcpiAdrNode(DevicePathNextNode(Node))) {
      return Node;
    }
  }
  return NULL;
}

static VOID ConnectTrustedInstance(IN EFI_DEVICE_PATH_PROTOCOL *Instance) {
  if (IsUsbShortForm(Instance)) {
    ConnectUsbShortForm(Instance);
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL *Cut = FindCutNode(Instance);
  if (Cut == NULL) {
    ConnectDevicePathToHandle(Instance, NULL);
    return;
  }
  DevicePathSetEndNode(Cut, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  EFI_HANDLE Controller = NULL;
  ConnectDevicePathToHandle(Instance, &Controller);
  if (Controller != NULL) {
    gBS->ConnectController(Controller, NULL, NULL, TRUE);
  }
}

// Connects the trusted instances of one console variable; TRUE when it holds
// at least one. A variable that is not a well-formed path is left alone.
static BOOLEAN ConnectTrustedInstances(IN const CHAR16 *Name, IN UINTN Kind) {
  VOID *Data = NULL;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariableAlloc(Name, &Data, &Size))) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  if (DevicePathIsWellFormedWithin(Data, Size, NULL)) {
    EFI_DEVICE_PATH_PROTOCOL *Walk = (EFI_DEVICE_PATH_PROTOCOL *)Data;
    while (Walk != NULL) {
      EFI_DEVICE_PATH_PROTOCOL *Before = Walk;
      UINTN InstanceSize = 0;
      EFI_DEVICE_PATH_PROTOCOL *Instance = DevicePathNextInstance(&Walk, &InstanceSize);
      if (Instance == NULL) {
        if (Walk == Before) {
          break;
        }
        continue;
      }
      if (IsTrustedConsolePath(Kind, Instance)) {
        Found = TRUE;
        ConnectTrustedInstance(Instance);
      }
      PoolFree(Instance);
    }
  }
  PoolFree(Data);
  return Found;
}

BOOLEAN ConnectTrustedConsoles(VOID) {
  BOOLEAN InputFound = ConnectTrustedInstances(u"ConIn", TRUSTED_CONSOLE_INPUT);
  BOOLEAN OutputFound = ConnectTrustedInstances(u"ConOut", TRUSTED_CONSOLE_OUTPUT);
  return InputFound && OutputFound;
}
