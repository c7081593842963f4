// SPDX-License-Identifier: MIT
#include "devicepath/DevicePathUtilities.h"

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "uefi/DevicePath.h"

namespace {

// Walks packed device paths node by node, by byte offset, to measure, check, copy, join, split and
// compare them. DevicePathIsWellFormedWithin is the strict check; DevicePathSizeStrict turns its
// answer into a size, with 0 for a rejected path, and the strict copy and the append routines
// allocate from that size. DevicePathSize is the lenient measure behind DevicePathDuplicate and
// DevicePathIsEqual. Joining relies on a checked path ending in exactly 4 bytes of end node, which
// can be cut off or overwritten. DevicePathNextInstance is the one routine that writes into the
// caller's path, and it does so only while it copies.
const EFI_DEVICE_PATH_PROTOCOL *NodeAt(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Offset) {
  return (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Path + Offset);
}

BOOLEAN IsFilePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP;
}

// A file-path node carries a zero-terminated UCS-2 name: its last two bytes
// must be the terminating zero character.
BOOLEAN FilePathNodeIsTerminated(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length) {
  const UINT8 *Bytes = (const UINT8 *)Node;
  return Bytes[Length - 2] == 0 && Bytes[Length - 1] == 0;
}

// The number of bytes that can be addressed from Path without wrapping, less
// the 4 bytes of a final end node.
UINTN AddressableFrom(const VOID *Path) {
  UINTN Left = ~(UINTN)0 - (UINTN)Path;
  // Without the comparison, a Path within 4 bytes of the top of the address space would make the
  // subtraction wrap to a huge limit. A limit of 0 makes the strict check fail before it reads a
  // header.
  return Left > END_DEVICE_PATH_LENGTH ? Left - END_DEVICE_PATH_LENGTH : 0;
}

EFI_DEVICE_PATH_PROTOCOL *NewEndPath() {
  auto *End = (EFI_DEVICE_PATH_PROTOCOL *)PoolAlloc(END_DEVICE_PATH_LENGTH);
  if (End != NULL) {
    DevicePathSetEndNode(End, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  }
  return End;
}

VOID CopyBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  // DevicePathAppendNode passes a NULL source with Length 0 when it has no path to copy, so an
  // empty copy must not reach CopyMem.
  if (Length != 0) {
    gBS->CopyMem(Destination, (VOID *)Source, Length);
  }
}

} // namespace

BOOLEAN DevicePathIsWellFormedWithin(IN const VOID *Path, IN UINTN MaxSize,
                                     OUT UINTN *Size OPTIONAL) {
  if (Path == NULL) {
    return FALSE;
  }
  const auto *Start = (const EFI_DEVICE_PATH_PROTOCOL *)Path;
  UINTN Running = 0;
  for (;;) {
    // Running never exceeds MaxSize, because a node is stepped over only after its Length was
    // found to fit, so this subtraction cannot wrap. With MaxSize 10 and a first node of 8 bytes,
    // 2 bytes are left and the walk fails before reading a second header.
    if (MaxSize - Running < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }
    const EFI_DEVICE_PATH_PROTOCOL *Node = NodeAt(Start, Running);
    UINTN Length = DevicePathNodeLength(Node);
    // The lower bound guarantees progress and the upper bound keeps the whole node inside the
    // buffer. The file-path check below needs both, since it reads the last two bytes of the node.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > MaxSize - Running) {
      return FALSE;
    }
    // Only an end-of-path node finishes the walk. An end-of-instance node is stepped over like an
    // ordinary one, so a multi-instance path is measured whole.
    if (DevicePathIsEnd(Node)) {
      // The append routines cut or overwrite exactly 4 bytes at the tail, so a longer end node
      // would leave them working at the wrong offset.
      if (Length != END_DEVICE_PATH_LENGTH) {
        return FALSE;
      }
      if (Size != NULL) {
        *Size = Running + Length;
      }
      return TRUE;
    }
    // A file-path node of Length 4 has no name, so the bytes tested are its own Length field, 4
    // and 0, and the path is rejected.
    if (IsFilePathNode(Node) && !FilePathNodeIsTerminated(Node, Length)) {
      return FALSE;
    }
    Running += Length;
  }
}

BOOLEAN DevicePathIsWellFormed(IN const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return DevicePathIsWellFormedWithin(Path, AddressableFrom(Path), NULL);
}

EFI_STATUS DevicePathHasKnownTypes(IN const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Running = 0;
  for (;;) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = NodeAt(Path, Running);
    // The end node is recognised before its Length is read, so unlike the strict check this one
    // accepts an end node of any Length.
    if (DevicePathIsEnd(Node)) {
      return EFI_SUCCESS;
    }
    UINTN Length = DevicePathNodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return EFI_INVALID_PARAMETER;
    }
    // End-of-instance nodes have Type 0x7F, outside the 1 to 5 range, and need the second test or
    // every multi-instance path would be refused.
    if ((Node->Type < HARDWARE_DEVICE_PATH || Node->Type > BBS_DEVICE_PATH) &&
        Node->Type != END_DEVICE_PATH_TYPE) {
      return EFI_INVALID_PARAMETER;
    }
    Running += Length;
    // This also bounds the walk over a path that has no end node. A total of exactly 0x10000 still
    // passes, and the node after it is then examined.
    if (Running > DEVICE_PATH_KNOWN_TYPES_MAX_SIZE) {
      return EFI_INVALID_PARAMETER;
    }
  }
}

UINTN DevicePathSize(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL) {
  if (Path == NULL) {
    return 0;
  }
  UINTN Running = 0;
  UINTN Limit = AddressableFrom(Path);
  for (;;) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = NodeAt(Path, Running);
    // The end node counts as 4 bytes whatever its Length says. Nodes of 12 and 8 bytes followed by
    // an end node give 24.
    if (DevicePathIsEnd(Node)) {
      return Running + END_DEVICE_PATH_LENGTH;
    }
    UINTN Length = DevicePathNodeLength(Node);
    // A node shorter than its own header cannot be stepped over: Length 0
    // would repeat the node for ever and 1 to 3 would read the next header
    // from inside this one.
    if (Node->Type == 0 || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Limit - Running) {
      return Running;
    }
    Running += Length;
  }
}

UINTN DevicePathSizeStrict(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL) {
  UINTN Size = 0;
  // A NULL Path is refused before the limit computed from it matters. Returning 0 for failure is
  // unambiguous, because the shortest well-formed path is a 4-byte end node.
  if (!DevicePathIsWellFormedWithin(Path, AddressableFrom(Path), &Size)) {
    return 0;
  }
  return Size;
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathDuplicate(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL) {
  UINTN Size = DevicePathSize(Path);
  if (Size == 0) {
    return NULL;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Size, Path);
}

EFI_DEVICE_PATH_PROTOCOL *
DevicePathDuplicateStrict(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL) {
  UINTN Size = DevicePathSizeStrict(Path);
  if (Size == 0) {
    return NULL;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Size, Path);
}

// The result points into Path itself with const cast away. It is not a pool block, must not be
// freed, and is valid only as long as Path is.
EFI_DEVICE_PATH_PROTOCOL *DevicePathLastNode(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL) {
  if (Path == NULL) {
    return NULL;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Last = NULL;
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  UINTN Running = 0;
  UINTN Limit = AddressableFrom(Path);
  while (!DevicePathIsEndType(Node)) {
    UINTN Length = DevicePathNodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Limit - Running) {
      return NULL;
    }
    Last = Node;
    Running += Length;
    Node = NodeAt(Path, Running);
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)Last;
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathAppend(IN const EFI_DEVICE_PATH_PROTOCOL *First OPTIONAL,
                                           IN const EFI_DEVICE_PATH_PROTOCOL *Second OPTIONAL) {
  if (First == NULL && Second == NULL) {
    return NewEndPath();
  }
  if (First == NULL) {
    return DevicePathDuplicateStrict(Second);
  }
  if (Second == NULL) {
    return DevicePathDuplicateStrict(First);
  }
  UINTN FirstSize = DevicePathSizeStrict(First);
  UINTN SecondSize = DevicePathSizeStrict(Second);
  if (FirstSize == 0 || SecondSize == 0) {
    return NULL;
  }
  // With sizes 20 and 12, Head is 16 and the result takes 28 bytes: the nodes of First, then
  // Second with its own end node closing the whole.
  UINTN Head = FirstSize - END_DEVICE_PATH_LENGTH;
  auto *Result = (UINT8 *)PoolAlloc(Head + SecondSize);
  if (Result == NULL) {
    return NULL;
  }
  CopyBytes(Result, First, Head);
  CopyBytes(Result + Head, Second, SecondSize);
  return (EFI_DEVICE_PATH_PROTOCOL *)Result;
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathAppendNode(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL,
                                               IN const EFI_DEVICE_PATH_PROTOCOL *Node OPTIONAL) {
  if (Node == NULL) {
    return Path == NULL ? NewEndPath() : DevicePathDuplicateStrict(Path);
  }
  UINTN NodeLength = DevicePathNodeLength(Node);
  if (NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return NULL;
  }
  UINTN Head = 0;
  if (Path != NULL) {
    UINTN PathSize = DevicePathSizeStrict(Path);
    if (PathSize == 0) {
      return NULL;
    }
    Head = PathSize - END_DEVICE_PATH_LENGTH;
  }
  // For a 20-byte Path and an 8-byte Node, Head is 16, the block is 28 bytes and the new end node
  // goes at offset 24. Without a Path, Head stays 0 and Node comes first.
  auto *Result = (UINT8 *)PoolAlloc(Head + NodeLength + END_DEVICE_PATH_LENGTH);
  if (Result == NULL) {
    return NULL;
  }
  CopyBytes(Result, Path, Head);
  CopyBytes(Result + Head, Node, NodeLength);
  DevicePathSetEndNode((EFI_DEVICE_PATH_PROTOCOL *)(Result + Head + NodeLength),
                       END_ENTIRE_DEVICE_PATH_SUBTYPE);
  return (EFI_DEVICE_PATH_PROTOCOL *)Result;
}

EFI_DEVICE_PATH_PROTOCOL *
DevicePathAppendInstance(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL,
                         IN const EFI_DEVICE_PATH_PROTOCOL *Instance OPTIONAL) {
  if (Instance == NULL) {
    return NULL;
  }
  if (Path == NULL) {
    return DevicePathDuplicateStrict(Instance);
  }
  UINTN PathSize = DevicePathSizeStrict(Path);
  UINTN InstanceSize = DevicePathSizeStrict(Instance);
  if (PathSize == 0 || InstanceSize == 0) {
    return NULL;
  }
  auto *Result = (UINT8 *)PoolAlloc(PathSize + InstanceSize);
  if (Result == NULL) {
    return NULL;
  }
  CopyBytes(Result, Path, PathSize);
  // Only the final end node of the copy changes; separators between earlier instances are already
  // end-of-instance nodes. Instance brings the end node that closes the new path.
  DevicePathSetEndNode((EFI_DEVICE_PATH_PROTOCOL *)(Result + PathSize - END_DEVICE_PATH_LENGTH),
                       END_INSTANCE_DEVICE_PATH_SUBTYPE);
  CopyBytes(Result + PathSize, Instance, InstanceSize);
  return (EFI_DEVICE_PATH_PROTOCOL *)Result;
}

EFI_DEVICE_PATH_PROTOCOL *
DevicePathAppendInstanceFree(IN EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL,
                             IN const EFI_DEVICE_PATH_PROTOCOL *Instance OPTIONAL) {
  if (Instance == NULL) {
    return Path;
  }
  if (Path == NULL) {
    return DevicePathDuplicateStrict(Instance);
  }
  EFI_DEVICE_PATH_PROTOCOL *Result = DevicePathAppendInstance(Path, Instance);
  // Result is a separate block, so Path can go once the append has read it. Path must therefore be
  // a pool block that the caller gives up.
  PoolFree(Path);
  return Result;
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathNextInstance(IN OUT EFI_DEVICE_PATH_PROTOCOL **Path,
                                                 OUT UINTN *Size) {
  if (Path == NULL || *Path == NULL) {
    if (Size != NULL) {
      *Size = 0;
    }
    return NULL;
  }
  if (!DevicePathIsWellFormed(*Path)) {
    if (Size != NULL) {
      *Size = 0;
    }
    return NULL;
  }
  // The path is well formed, so the walk meets an end node of one kind or
  // the other before leaving it.
  UINT8 *Start = (UINT8 *)*Path;
  UINTN Offset = 0;
  auto *Node = (EFI_DEVICE_PATH_PROTOCOL *)Start;
  while (!DevicePathIsEndType(Node)) {
    Offset += DevicePathNodeLength(Node);
    Node = (EFI_DEVICE_PATH_PROTOCOL *)(Start + Offset);
  }
  // The size is stored before the copy is tried, so a NULL result with a nonzero size means the
  // copy failed, while a malformed path reports 0.
  if (Size != NULL) {
    *Size = Offset + END_DEVICE_PATH_LENGTH;
  }
  // Closing the instance with an end-of-path node for the copy, then putting
  // the original subtype back, lets the strict copy stop at this instance.
  UINT8 SubType = Node->SubType;
  // This writes into the caller's path, which must be in writable memory and not be read by others
  // until the subtype is restored.
  Node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  EFI_DEVICE_PATH_PROTOCOL *Instance = DevicePathDuplicateStrict(*Path);
  Node->SubType = SubType;
  // The saved subtype tells whether more follows. With two instances of 16 bytes each, the first
  // call moves *Path on by 16 and the second sets it to NULL.
  if (SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
    *Path = NULL;
  } else {
    *Path = DevicePathNextNode(Node);
  }
  return Instance;
}

BOOLEAN DevicePathIsEqual(IN const EFI_DEVICE_PATH_PROTOCOL *First OPTIONAL,
                          IN const EFI_DEVICE_PATH_PROTOCOL *Second OPTIONAL) {
  if (First == NULL || Second == NULL) {
    // At least one pointer is NULL here, so the comparison is true only when both are.
    return First == Second;
  }
  UINTN Size = DevicePathSize(First);
  if (Size != DevicePathSize(Second)) {
    return FALSE;
  }
  const UINT8 *A = (const UINT8 *)First;
  const UINT8 *B = (const UINT8 *)Second;
  for (UINTN Index = 0; Index < Size; Index++) {
    if (A[Index] != B[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}
