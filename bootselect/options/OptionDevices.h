// SPDX-License-Identifier: MIT
//
// What the boot option steps ask of a device handle: its device path, its
// block device, its file system, and the nodes its path holds. Missing
// protocols give NULL or FALSE; nothing here reports an error.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Uefi.h"

// The device path installed on Handle, or NULL.
EFI_DEVICE_PATH_PROTOCOL *GetHandleDevicePath(IN EFI_HANDLE Handle OPTIONAL);

// The block device on Handle, or NULL.
EFI_BLOCK_IO_PROTOCOL *GetHandleBlockIo(IN EFI_HANDLE Handle OPTIONAL);

// TRUE when Handle's block device reports removable media.
BOOLEAN IsRemovableMediaHandle(IN EFI_HANDLE Handle OPTIONAL);

// The first node of Path (up to its first end node) of this type and
// subtype, or NULL.
EFI_DEVICE_PATH_PROTOCOL *FindDevicePathNode(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL,
                                             IN UINT8 Type, IN UINT8 SubType);

// The first node of Path (up to its first end node) whose type is Type, or NULL.
EFI_DEVICE_PATH_PROTOCOL *FindFirstNodeOfType(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL,
                                              IN UINT8 Type);

// The last node before the end of Path whose type is Type, or NULL.
EFI_DEVICE_PATH_PROTOCOL *FindLastNodeOfType(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL,
                                             IN UINT8 Type);

// TRUE when Node has this type and subtype.
inline BOOLEAN IsNodeOf(IN const EFI_DEVICE_PATH_PROTOCOL *Node, IN UINT8 Type, IN UINT8 SubType) {
  return Node != NULL && Node->Type == Type && Node->SubType == SubType;
}

// TRUE when the file FileName opens read-only on Handle's file system.
BOOLEAN FileExistsOnHandle(IN EFI_HANDLE Handle, IN const CHAR16 *FileName);

// The file name of a Media / File Path node as a new terminated pool
// string (the node's text may lack its terminator); NULL when the node
// holds no character or the pool is exhausted.
CHAR16 *CopyFilePathNodeName(IN const EFI_DEVICE_PATH_PROTOCOL *Node);

// For a handle whose block device is a logical partition, the handle of the
// whole disk (found by walking up its device path); otherwise Handle.
EFI_HANDLE GetWholeDiskHandle(IN EFI_HANDLE Handle);

// Removes the trailing spaces of the Length characters at Text (they become
// terminators) and returns the length that is left.
UINTN TrimTrailingSpaces(IN OUT CHAR16 *Text, IN UINTN Length);
