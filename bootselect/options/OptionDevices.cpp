// SPDX-License-Identifier: MIT
#include "bootselect/options/OptionDevices.h"

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathUtilities.h"
#include "uefi/Protocol/SimpleFileSystem.h"

// Answers questions about a device handle by asking its installed protocols, and searches or
// shortens device paths. The handle helpers turn a failed protocol lookup into NULL or FALSE, so
// callers can chain them without handling a status. The node searches return pointers into the
// path they were given, while CopyFilePathNodeName hands out a new pool string. GetWholeDiskHandle
// combines the block device and device path lookups to climb from a partition towards its disk. No
// state is kept between calls.
static const EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static const EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static const EFI_GUID gFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;

// Installed device paths are walked to their end node; a walk stops at a
// node shorter than its header, so a broken path ends the search early.
#define NODE_WALK_LIMIT 4096U

// The returned path is the one installed on the handle, not a copy, so callers must neither change
// nor free it; GetWholeDiskHandle duplicates it before cutting it.
EFI_DEVICE_PATH_PROTOCOL *GetHandleDevicePath(IN EFI_HANDLE Handle OPTIONAL) {
  VOID *Path = NULL;
  if (Handle == NULL ||
      gBS->HandleProtocol(Handle, (EFI_GUID *)&gDevicePathGuid, &Path) != EFI_SUCCESS) {
    return NULL;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)Path;
}

EFI_BLOCK_IO_PROTOCOL *GetHandleBlockIo(IN EFI_HANDLE Handle OPTIONAL) {
  VOID *BlockIo = NULL;
  if (Handle == NULL ||
      gBS->HandleProtocol(Handle, (EFI_GUID *)&gBlockIoGuid, &BlockIo) != EFI_SUCCESS) {
    return NULL;
  }
  return (EFI_BLOCK_IO_PROTOCOL *)BlockIo;
}

BOOLEAN IsRemovableMediaHandle(IN EFI_HANDLE Handle OPTIONAL) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = GetHandleBlockIo(Handle);
  return BlockIo != NULL && BlockIo->Media != NULL && BlockIo->Media->RemovableMedia;
}

EFI_DEVICE_PATH_PROTOCOL *FindDevicePathNode(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL,
                                             IN UINT8 Type, IN UINT8 SubType) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  for (UINTN Count = 0; Node != NULL && Count < NODE_WALK_LIMIT; Count++) {
    // The length test comes before the step to the next node: a node of length 0 would otherwise
    // lead back to itself. The end test precedes the match, so an end node is not returned even
    // when its type is asked for.
    if (DevicePathNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL) || DevicePathIsEnd(Node)) {
      return NULL;
    }
    if (IsNodeOf(Node, Type, SubType)) {
      return (EFI_DEVICE_PATH_PROTOCOL *)Node;
    }
    Node = DevicePathNextNode(Node);
  }
  return NULL;
}

EFI_DEVICE_PATH_PROTOCOL *FindFirstNodeOfType(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL,
                                              IN UINT8 Type) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  for (UINTN Count = 0; Node != NULL && Count < NODE_WALK_LIMIT; Count++) {
    if (DevicePathNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL) || DevicePathIsEnd(Node)) {
      return NULL;
    }
    if (Node->Type == Type) {
      return (EFI_DEVICE_PATH_PROTOCOL *)Node;
    }
    Node = DevicePathNextNode(Node);
  }
  return NULL;
}

EFI_DEVICE_PATH_PROTOCOL *FindLastNodeOfType(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL,
                                             IN UINT8 Type) {
  const EFI_DEVICE_PATH_PROTOCOL *Found = NULL;
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  for (UINTN Count = 0; Node != NULL && Count < NODE_WALK_LIMIT; Count++) {
    // Leaving the loop with break keeps a match found earlier, so a path that breaks off after a
    // matching node still yields that node.
    if (DevicePathNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL) || DevicePathIsEnd(Node)) {
      break;
    }
    if (Node->Type == Type) {
      Found = Node;
    }
    Node = DevicePathNextNode(Node);
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)Found;
}

BOOLEAN FileExistsOnHandle(IN EFI_HANDLE Handle, IN const CHAR16 *FileName) {
  VOID *Interface = NULL;
  if (Handle == NULL || FileName == NULL ||
      gBS->HandleProtocol(Handle, (EFI_GUID *)&gFileSystemGuid, &Interface) != EFI_SUCCESS) {
    return FALSE;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *)Interface;
  EFI_FILE_PROTOCOL *Root = NULL;
  if (FileSystem->OpenVolume(FileSystem, &Root) != EFI_SUCCESS || Root == NULL) {
    return FALSE;
  }
  EFI_FILE_PROTOCOL *File = NULL;
  EFI_STATUS Status = Root->Open(Root, &File, (CHAR16 *)FileName, EFI_FILE_MODE_READ, 0);
  // Both the file and the volume root are handles of their own: the file is closed first, and the
  // root is closed whether or not the file opened.
  if (Status == EFI_SUCCESS && File != NULL) {
    File->Close(File);
  }
  Root->Close(Root);
  return Status == EFI_SUCCESS;
}

CHAR16 *CopyFilePathNodeName(IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  UINTN Length = DevicePathNodeLength(Node);
  // The node must have room for one character after its header; this also keeps the subtraction
  // below from wrapping around.
  if (Length < SIZE_OF_FILEPATH_DEVICE_PATH + sizeof(CHAR16)) {
    return NULL;
  }
  // A 10-byte node with a 4-byte header holds (10 - 4) / 2 = 3 characters, and 4 are allocated, so
  // the zeroed last one terminates a text that lacks its own terminator. An odd trailing byte is
  // dropped by the division.
  UINTN Characters = (Length - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
  CHAR16 *Name = (CHAR16 *)PoolAllocZeroed((Characters + 1) * sizeof(CHAR16));
  if (Name == NULL) {
    return NULL;
  }
  const UINT8 *Text = (const UINT8 *)Node + SIZE_OF_FILEPATH_DEVICE_PATH;
  for (UINTN Index = 0; Index < Characters; Index++) {
    // The characters are put together from bytes because a node can start at an odd address.
    Name[Index] = (CHAR16)(Text[2 * Index] | (Text[2 * Index + 1] << 8));
    if (Name[Index] == 0) {
      break;
    }
  }
  return Name;
}

static BOOLEAN IsPartitionHandle(IN EFI_HANDLE Handle) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = GetHandleBlockIo(Handle);
  return BlockIo != NULL && BlockIo->Media != NULL && BlockIo->Media->LogicalPartition;
}

EFI_HANDLE GetWholeDiskHandle(IN EFI_HANDLE Handle) {
  EFI_HANDLE Current = Handle;
  // Each round strips one node, so the walk ends after as many rounds as
  // the path has nodes.
  for (UINTN Round = 0; Round < NODE_WALK_LIMIT && IsPartitionHandle(Current); Round++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Current);
    EFI_DEVICE_PATH_PROTOCOL *Copy = DevicePathDuplicate(Path);
    if (Copy == NULL) {
      return Current;
    }
    EFI_DEVICE_PATH_PROTOCOL *Last = DevicePathLastNode(Copy);
    // When the last node is also the first, removing it would leave an empty path, so the current
    // handle is the answer.
    if (Last == NULL || Last == Copy) {
      PoolFree(Copy);
      return Current;
    }
    // Turning the last node into the end node shortens the copy by one level; the installed path
    // stays untouched.
    DevicePathSetEndNode(Last, END_ENTIRE_DEVICE_PATH_SUBTYPE);
    // LocateDevicePath moves the pointer it is given past the part it matched, so a second
    // variable is passed and Copy still points at the allocation to free.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Copy;
    EFI_HANDLE Parent = NULL;
    EFI_STATUS Status = gBS->LocateDevicePath((EFI_GUID *)&gBlockIoGuid, &Remaining, &Parent);
    PoolFree(Copy);
    // Getting the same handle back means no progress was made; without this test the loop would
    // repeat the same lookup until its limit.
    if (Status != EFI_SUCCESS || Parent == Current) {
      return Current;
    }
    Current = Parent;
  }
  return Current;
}

// Length excludes the terminator; if it were counted, the loop would stop at once. "ab" followed
// by two spaces goes in as 4 and comes back as 2, and a text of spaces alone gives 0.
UINTN TrimTrailingSpaces(IN OUT CHAR16 *Text, IN UINTN Length) {
  while (Length > 0 && Text[Length - 1] == u' ') {
    Text[--Length] = 0;
  }
  return Length;
}
