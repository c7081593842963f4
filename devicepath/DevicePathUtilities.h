// SPDX-License-Identifier: MIT
//
// Device path utilities: measuring, checking, copying, joining and splitting
// UEFI device paths. A device path is a packed sequence of nodes (Type,
// SubType, 16-bit little-endian Length that covers the 4-byte header) closed
// by an end-of-path node 0x7F/0xFF; a multi-instance path separates its
// instances with end-of-instance nodes 0x7F/0x01.
//
// Every routine that returns a path returns a new pool block that the caller
// frees with PoolFree. Paths usually come from variables, disks or other
// drivers, so the walks never trust a node: a node shorter than its 4-byte
// header stops every walk instead of looping on it.
#pragma once

#include "uefi/DevicePathNode.h"
#include "uefi/Uefi.h"

// Upper bound on the bytes DevicePathHasKnownTypes accepts.
#define DEVICE_PATH_KNOWN_TYPES_MAX_SIZE 0x10000U

// Node accessors. The Length field is read byte by byte because nodes are not
// aligned.
inline UINTN DevicePathNodeLength(IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (UINTN)Node->Length[0] | ((UINTN)Node->Length[1] << 8);
}

inline EFI_DEVICE_PATH_PROTOCOL *DevicePathNextNode(IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Node + DevicePathNodeLength(Node));
}

inline BOOLEAN DevicePathIsEndType(IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE;
}

inline BOOLEAN DevicePathIsEnd(IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

inline BOOLEAN DevicePathIsEndInstance(IN const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE;
}

// Writes a 4-byte end node of the given subtype at Node.
inline VOID DevicePathSetEndNode(OUT EFI_DEVICE_PATH_PROTOCOL *Node, IN UINT8 SubType) {
  Node->Type = END_DEVICE_PATH_TYPE;
  Node->SubType = SubType;
  Node->Length[0] = END_DEVICE_PATH_LENGTH;
  Node->Length[1] = 0;
}

// TRUE when Path reaches an end-of-path node of Length 4, every node before it
// is at least 4 bytes long, and every media file-path node ends with a zero
// character. FALSE for NULL, and when the running size would leave the
// address range.
BOOLEAN DevicePathIsWellFormed(IN const EFI_DEVICE_PATH_PROTOCOL *Path);

// As DevicePathIsWellFormed, for a path held in a buffer of MaxSize bytes:
// FALSE as soon as a node header or a node would reach past the buffer, so
// nothing outside it is read. On TRUE, *Size (when given) receives the size of
// the path including its end node.
BOOLEAN DevicePathIsWellFormedWithin(IN const VOID *Path, IN UINTN MaxSize,
                                     OUT UINTN *Size OPTIONAL);

// EFI_SUCCESS when every node before the end-of-path node is at least 4 bytes
// long, has Type 1 to 5 or 0x7F, and those nodes add up to at most 0x10000
// bytes. EFI_INVALID_PARAMETER for NULL or any other path.
EFI_STATUS DevicePathHasKnownTypes(IN const EFI_DEVICE_PATH_PROTOCOL *Path);

// Sum of the node lengths plus 4 for the end node; 0 for NULL. A node with
// Type 0 or a Length below 4 ends the walk early and the sum so far (without
// the 4) is returned.
UINTN DevicePathSize(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL);

// The size of a well-formed path, its end node included; 0 for NULL or a
// malformed path. (Unlike DevicePathSize it does not stop at a Type 0 node,
// so a strict copy always keeps its end node.)
UINTN DevicePathSizeStrict(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL);

// A new pool copy of DevicePathSize bytes; NULL for NULL or when the
// allocation fails.
EFI_DEVICE_PATH_PROTOCOL *DevicePathDuplicate(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL);

// As DevicePathDuplicate, but NULL for a malformed path.
EFI_DEVICE_PATH_PROTOCOL *
DevicePathDuplicateStrict(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL);

// The last node before the first end node (of either subtype); NULL for NULL,
// for a path that is only an end node, and for a path whose walk meets a node
// shorter than its header before any end node.
EFI_DEVICE_PATH_PROTOCOL *DevicePathLastNode(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL);

// First without its end node followed by all of Second. Both NULL: a lone end
// node; one NULL: a strict copy of the other. NULL when either is malformed or
// the allocation fails.
EFI_DEVICE_PATH_PROTOCOL *DevicePathAppend(IN const EFI_DEVICE_PATH_PROTOCOL *First OPTIONAL,
                                           IN const EFI_DEVICE_PATH_PROTOCOL *Second OPTIONAL);

// Path without its end node, then Node (its Length bytes), then an end-of-path
// node. Node NULL: a strict copy of Path (a lone end node when Path is NULL
// too); Path NULL: Node alone. NULL when Path is malformed, Node is shorter
// than its header, or the allocation fails.
EFI_DEVICE_PATH_PROTOCOL *DevicePathAppendNode(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL,
                                               IN const EFI_DEVICE_PATH_PROTOCOL *Node OPTIONAL);

// Path whole with its final end node turned into an end-of-instance node,
// followed by Instance whole. Instance NULL: NULL; Path NULL: a strict copy of
// Instance. NULL when either is malformed or the allocation fails.
EFI_DEVICE_PATH_PROTOCOL *
DevicePathAppendInstance(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL,
                         IN const EFI_DEVICE_PATH_PROTOCOL *Instance OPTIONAL);

// As DevicePathAppendInstance, but when both are given Path is freed
// afterwards (also when the append fails, so that `List = Append(List, New)`
// never leaks). When one is NULL the other is returned: Path itself, or a
// strict copy of Instance.
EFI_DEVICE_PATH_PROTOCOL *
DevicePathAppendInstanceFree(IN EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL,
                             IN const EFI_DEVICE_PATH_PROTOCOL *Instance OPTIONAL);

// Returns a new pool copy of the first instance of *Path (closed by an
// end-of-path node) and its size in *Size, including its end node. *Path moves
// to the next instance, or becomes NULL after the last one.
// Path or *Path NULL: *Size = 0 and NULL. A malformed *Path: NULL and
// *Size = 0 with *Path left as it was, so a caller walking the instances must
// stop when a NULL result leaves *Path unchanged. A copy that fails (no
// memory, or an instance closed by an end-of-instance node longer than 4
// bytes, whose copy is then not well formed) gives NULL but still advances
// *Path.
EFI_DEVICE_PATH_PROTOCOL *DevicePathNextInstance(IN OUT EFI_DEVICE_PATH_PROTOCOL **Path,
                                                 OUT UINTN *Size);

// TRUE when both paths have the same DevicePathSize and the same bytes (no
// node-wise normalisation); two NULL paths are equal.
BOOLEAN DevicePathIsEqual(IN const EFI_DEVICE_PATH_PROTOCOL *First OPTIONAL,
                          IN const EFI_DEVICE_PATH_PROTOCOL *Second OPTIONAL);
