// SPDX-License-Identifier: MIT
#include "common/ControllerName.h"

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/ComponentName.h"
#include "uefi/Protocol/DiskIo.h"

// A controller's name is obtained by walking from its protocols to the agents that opened them,
// and from each agent to its component name protocols. GetDeviceName first tries this on the
// handle itself, then climbs the device path and asks each parent's drivers about the handle as a
// child. The search ends at the first driver that answers. The arrays returned by boot services
// and the path copy are freed here, while the name stays with its driver.
static const EFI_GUID mComponentName2Guid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
static const EFI_GUID mComponentNameGuid = EFI_COMPONENT_NAME_PROTOCOL_GUID;
static const EFI_GUID mDiskIoGuid = EFI_DISK_IO_PROTOCOL_GUID;
static const EFI_GUID mDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// Asks one driver (by its agent handle) for the name.
static EFI_STATUS AskDriver(EFI_HANDLE Agent, EFI_HANDLE Controller, EFI_HANDLE Child,
                            CHAR16 **Name) {
  VOID *Interface = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(Agent, &mComponentName2Guid, &Interface)) &&
      Interface != NULL) {
    EFI_COMPONENT_NAME2_PROTOCOL *Name2 = (EFI_COMPONENT_NAME2_PROTOCOL *)Interface;
    // Component Name 2 takes RFC 4646 language tags, while the older protocol below takes
    // three-letter ISO 639-2 codes, hence the different strings.
    if (!EFI_ERROR(Name2->GetControllerName(Name2, Controller, Child, (CHAR8 *)"en-US", Name)) ||
        !EFI_ERROR(Name2->GetControllerName(Name2, Controller, Child, (CHAR8 *)"en", Name))) {
      return EFI_SUCCESS;
    }
  }
  // The pointer is cleared so that the NULL test below judges the second lookup and not what the
  // first one left behind.
  Interface = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(Agent, &mComponentNameGuid, &Interface)) &&
      Interface != NULL) {
    EFI_COMPONENT_NAME_PROTOCOL *Name1 = (EFI_COMPONENT_NAME_PROTOCOL *)Interface;
    if (!EFI_ERROR(Name1->GetControllerName(Name1, Controller, Child, (CHAR8 *)"eng", Name))) {
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Looks through the openings of one protocol of Controller.
static EFI_STATUS AskOpeners(EFI_HANDLE Controller, const EFI_GUID *Protocol, EFI_HANDLE Child,
                             CHAR16 **Name) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
  UINTN EntryCount = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, Protocol, &Entries, &EntryCount))) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < EntryCount && EFI_ERROR(Status); Index++) {
    const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entry = &Entries[Index];
    // Attributes is a bit mask, so it is tested with AND: an opening by driver combined with
    // exclusive access still counts. A child lookup must also match the child handle, because a
    // bus driver has one such entry for each child.
    BOOLEAN Relevant = Child == NULL
                           ? (Entry->Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0
                           : (Entry->Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
                                 Entry->ControllerHandle == Child;
    if (Relevant) {
      Status = AskDriver(Entry->AgentHandle, Controller, Child, Name);
    }
  }
  PoolFree(Entries);
  return Status;
}

EFI_STATUS GetControllerNameByDriver(IN EFI_HANDLE Controller, IN EFI_HANDLE Child OPTIONAL,
                                     OUT CHAR16 **Name, OUT BOOLEAN *ChildMatched) {
  *ChildMatched = FALSE;
  EFI_GUID **Protocols = NULL;
  UINTN ProtocolCount = 0;
  EFI_STATUS Status = gBS->ProtocolsPerHandle(Controller, &Protocols, &ProtocolCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < ProtocolCount && EFI_ERROR(Status); Index++) {
    // Skipping a protocol leaves Status at EFI_NOT_FOUND, so the loop goes on to the next one.
    if (Protocols[Index] == NULL || CompareGuid(Protocols[Index], &mDiskIoGuid)) {
      continue;
    }
    Status = AskOpeners(Controller, Protocols[Index], Child, Name);
  }
  // Only the array is freed; the GUIDs it points to belong to the firmware's handle database.
  PoolFree(Protocols);
  if (!EFI_ERROR(Status) && Child != NULL) {
    *ChildMatched = TRUE;
  }
  return Status;
}

static UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // The length is stored little-endian in two bytes: 0x2C, 0x01 gives 0x012C, or 300.
  return (UINTN)Node->Length[0] | ((UINTN)Node->Length[1] << 8);
}

static BOOLEAN IsEndOfPath(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // Both fields must match, because an end-of-instance node shares the type but is followed by
  // further nodes.
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// The size of Path up to and including its end node; 0 when a node is
// shorter than its header, which would make the walk loop.
static UINTN DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = 0;
  const UINT8 *Node = (const UINT8 *)Path;
  while (!IsEndOfPath((const EFI_DEVICE_PATH_PROTOCOL *)(Node + Size))) {
    UINTN Length = NodeLength((const EFI_DEVICE_PATH_PROTOCOL *)(Node + Size));
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    Size += Length;
  }
  // Nodes of 12 and 6 bytes leave Size at 18, and the end node's 4 bytes make the total 22.
  return Size + END_DEVICE_PATH_LENGTH;
}

// Overwrites the last node before the end with an end node. FALSE when the
// path has no node left to remove.
static BOOLEAN RemoveLastNode(EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (IsEndOfPath(Path)) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *Last = Path;
  for (;;) {
    // This step has no length check of its own, so the path must have passed DevicePathBytes
    // first; a zero length would keep Last in place forever.
    EFI_DEVICE_PATH_PROTOCOL *Next = (EFI_DEVICE_PATH_PROTOCOL *)((UINT8 *)Last + NodeLength(Last));
    if (IsEndOfPath(Next)) {
      break;
    }
    Last = Next;
  }
  // Only the four header bytes change. The rest of the removed node stays in the buffer unused, so
  // no reallocation is needed and the node before it now leads to the new end.
  Last->Type = END_DEVICE_PATH_TYPE;
  Last->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Last->Length[0] = END_DEVICE_PATH_LENGTH;
  Last->Length[1] = 0;
  return TRUE;
}

EFI_STATUS GetDeviceName(IN EFI_HANDLE Handle, OUT CHAR16 **Name) {
  BOOLEAN ChildMatched = FALSE;
  if (!EFI_ERROR(GetControllerNameByDriver(Handle, NULL, Name, &ChildMatched))) {
    return EFI_SUCCESS;
  }
  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &mDevicePathGuid, &Interface)) || Interface == NULL) {
    return EFI_NOT_FOUND;
  }
  UINTN Size = DevicePathBytes((const EFI_DEVICE_PATH_PROTOCOL *)Interface);
  if (Size == 0) {
    return EFI_NOT_FOUND;
  }
  // The path is shortened in a private copy, since the installed one belongs to the handle and
  // must not be altered.
  EFI_DEVICE_PATH_PROTOCOL *Copy = (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Size, Interface);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  // The last node is removed before the first lookup, because the full path would locate Handle
  // itself and not a parent.
  while (EFI_ERROR(Status) && RemoveLastNode(Copy)) {
    // LocateDevicePath advances the pointer it is given past the part it matched, so a separate
    // variable keeps Copy intact for the next round and for the final free.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Copy;
    EFI_HANDLE Parent = NULL;
    if (EFI_ERROR(gBS->LocateDevicePath(&mDevicePathGuid, &Remaining, &Parent))) {
      // When no handle matches this path, no shorter prefix of it can match either, so climbing
      // further is pointless.
      break;
    }
    if (!EFI_ERROR(GetControllerNameByDriver(Parent, Handle, Name, &ChildMatched)) &&
        ChildMatched) {
      Status = EFI_SUCCESS;
    }
  }
  PoolFree(Copy);
  return Status;
}
