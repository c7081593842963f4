// SPDX-License-Identifier: MIT
#include "bootselect/flow/ConsoleConnect.h"

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "common/Variable.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/DevicePath.h"

static const EFI_GUID gDevicePathProtocolGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static const EFI_GUID gGlobalVariableGuid = EFI_GLOBAL_VARIABLE;

// The end node of the instance that starts at Instance; NULL when a node
// shorter than its header comes first.
static EFI_DEVICE_PATH_PROTOCOL *InstanceEnd(IN EFI_DEVICE_PATH_PROTOCOL *Instance) {
  EFI_DEVICE_PATH_PROTOCOL *Node = Instance;
  while (!DevicePathIsEndType(Node)) {
    if (DevicePathNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return NULL;
    }
    Node = DevicePathNextNode(Node);
  }
  return Node;
}

// Each round finds the deepest handle on the instance; when part of the path
// remains, connecting that handle with the remainder may create the next
// child, which the next round finds. The walk stops when the whole instance is
// resolved, when a connection fails, or when a round makes no progress.
static VOID ConnectInstance(IN EFI_DEVICE_PATH_PROTOCOL *Instance,
                            IN EFI_DEVICE_PATH_PROTOCOL *End) {
  EFI_DEVICE_PATH_PROTOCOL *Previous = NULL;
  for (;;) {
    // The instance must look like a whole path for the lookup.
    UINT8 SubType = End->SubType;
    End->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Instance;
    EFI_HANDLE Handle = NULL;
    EFI_STATUS Status = gBS->LocateDevicePath(&gDevicePathProtocolGuid, &Remaining, &Handle);
    End->SubType = SubType;
    if (EFI_ERROR(Status)) {
      return;
    }
    if (Remaining == End) {
      gBS->ConnectController(Handle, NULL, NULL, TRUE);
      return;
    }
    if (Remaining == Previous) {
      return;
    }
    if (EFI_ERROR(gBS->ConnectController(Handle, NULL, Remaining, FALSE))) {
      return;
    }
    Previous = Remaining;
  }
}

VOID ConnectDevicePathFully(IN EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL) {
  EFI_DEVICE_PATH_PROTOCOL *Instance = Path;
  while (Instance != NULL) {
    EFI_DEVICE_PATH_PROTOCOL *End = InstanceEnd(Instance);
    if (End == NULL) {
      return;
    }
    ConnectInstance(Instance, End);
    if (End->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return;
    }
    Instance = DevicePathNextNode(End);
  }
}

VOID ConnectConsoleVariable(IN const CHAR16 *Name) {
  UINTN Size = 0;
  VOID *Buffer = NULL;
  EFI_STATUS Status = ReadVariableToPool(Name, &gGlobalVariableGuid, NULL, &Size, &Buffer);
  // The path comes from a variable: it must be well formed within its data
  // before any walk trusts it.
  if (!EFI_ERROR(Status) && DevicePathIsWellFormedWithin(Buffer, Size, NULL) &&
      !EFI_ERROR(DevicePathHasKnownTypes((EFI_DEVICE_PATH_PROTOCOL *)Buffer))) {
    ConnectDevicePathFully((EFI_DEVICE_PATH_PROTOCOL *)Buffer);
  }
  PoolFree(Buffer);
}

VOID InstallMarker(IN const CHAR16 *VariableName OPTIONAL, IN const EFI_GUID *Guid) {
  if (VariableName != NULL) {
    UINTN Size = 0;
    if (gRT->GetVariable(VariableName, &gGlobalVariableGuid, NULL, &Size, NULL) == EFI_NOT_FOUND) {
      return;
    }
  }
  VOID *Interface = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(Guid, NULL, &Interface))) {
    return;
  }
  EFI_HANDLE Handle = gImageHandle;
  gBS->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, NULL);
}
