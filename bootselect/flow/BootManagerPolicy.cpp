// SPDX-License-Identifier: MIT
#include "bootselect/flow/BootManagerPolicy.h"

#include "bootselect/flow/ConnectEverything.h"
#include "bootselect/flow/ConsoleConnect.h"
#include "common/ModuleGlobals.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/PciIo.h"

// Lets other images ask the boot manager to connect devices, either along one device path or for a
// whole class. InstallBootManagerPolicy publishes the static protocol instance, whose two function
// pointers lead to ConnectDevicePath and ConnectDeviceClass. Both first check the caller's task
// priority and refuse with EFI_UNSUPPORTED above application level. The network class finds its
// controllers here and sends each back through ConnectDevicePath; the other classes go to the
// shared connect routines.
#define BOOT_MANAGER_POLICY_REVISION 0x10001

static const EFI_GUID gBootManagerPolicyGuid = EFI_BOOT_MANAGER_POLICY_PROTOCOL_GUID;
static const EFI_GUID gConsoleClassGuid = EFI_BOOT_MANAGER_POLICY_CONSOLE_GUID;
static const EFI_GUID gNetworkClassGuid = EFI_BOOT_MANAGER_POLICY_NETWORK_GUID;
static const EFI_GUID gConnectAllClassGuid = EFI_BOOT_MANAGER_POLICY_CONNECT_ALL_GUID;
static const EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
static const EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

static EFI_BOOT_MANAGER_POLICY_PROTOCOL gBootManagerPolicy = {
    BOOT_MANAGER_POLICY_REVISION, ConnectDevicePath, ConnectDeviceClass};

VOID InstallBootManagerPolicy(VOID) {
  EFI_HANDLE Handle = NULL;
  gBS->InstallProtocolInterface(&Handle, &gBootManagerPolicyGuid, EFI_NATIVE_INTERFACE,
                                &gBootManagerPolicy);
}

// Connections are only made for callers at application level.
static BOOLEAN CallerIsAtApplicationLevel(VOID) {
  // RaiseTPL returns the previous level, so raising to the top and restoring at once reads the
  // caller's level and leaves it as it was.
  EFI_TPL Caller = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Caller);
  return Caller == TPL_APPLICATION;
}

EFI_STATUS EFIAPI ConnectDevicePath(IN EFI_BOOT_MANAGER_POLICY_PROTOCOL *This,
                                    IN EFI_DEVICE_PATH_PROTOCOL *DevicePath, IN BOOLEAN Recursive) {
  if (!CallerIsAtApplicationLevel()) {
    return EFI_UNSUPPORTED;
  }
  if (DevicePath == NULL) {
    ConnectAllHandles();
    return EFI_SUCCESS;
  }
  EFI_DEVICE_PATH_PROTOCOL *Previous = NULL;
  EFI_HANDLE Handle = NULL;
  for (;;) {
    // LocateDevicePath moves this pointer past the part a handle already covers, so each round
    // starts again from the full path. For A/B/C with only A present, Remaining is B, then C once
    // B is connected, then the end node.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
    EFI_STATUS Status = gBS->LocateDevicePath(&gDevicePathGuid, &Remaining, &Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (DevicePathIsEnd(Remaining)) {
      break;
    }
    // The same remainder twice means the last connect added no handle for the next node; without
    // this check the loop would not end.
    if (Remaining == Previous) {
      return EFI_NOT_FOUND;
    }
    Status = gBS->ConnectController(Handle, NULL, Remaining, FALSE);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Previous = Remaining;
  }
  return gBS->ConnectController(Handle, NULL, NULL, Recursive);
}

// Connects every PCI network controller that has a device path; the result
// is EFI_NOT_FOUND until one connection succeeds.
static EFI_STATUS ConnectNetworkControllers(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Result = EFI_NOT_FOUND;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gPciIoGuid, NULL, &Count, &Handles))) {
    return Result;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_IO_PROTOCOL *PciIo = NULL;
    EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    UINT8 BaseClass = 0;
    // The class code is three bytes with the base class in the highest, hence the offset of 2.
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gPciIoGuid, (VOID **)&PciIo)) ||
        EFI_ERROR(
            PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET + 2, 1, &BaseClass)) ||
        BaseClass != PCI_CLASS_NETWORK ||
        EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gDevicePathGuid, (VOID **)&Path))) {
      continue;
    }
    EFI_STATUS Status = ConnectDevicePath(NULL, Path, TRUE);
    // One success sticks: not found, success, error gives success. With no success the last
    // failure is returned.
    if (Result != EFI_SUCCESS) {
      Result = Status;
    }
  }
  gBS->FreePool(Handles);
  return Result;
}

EFI_STATUS EFIAPI ConnectDeviceClass(IN EFI_BOOT_MANAGER_POLICY_PROTOCOL *This,
                                     IN EFI_GUID *Class) {
  if (!CallerIsAtApplicationLevel()) {
    return EFI_UNSUPPORTED;
  }
  if (Class == NULL) {
    return EFI_NOT_FOUND;
  }
  if (CompareGuid(Class, &gConsoleClassGuid)) {
    ConnectConsoleVariable(u"ConOut");
    ConnectConsoleVariable(u"ConIn");
    return EFI_SUCCESS;
  }
  if (CompareGuid(Class, &gNetworkClassGuid)) {
    return ConnectNetworkControllers();
  }
  if (CompareGuid(Class, &gConnectAllClassGuid)) {
    ConnectAllHandles();
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
