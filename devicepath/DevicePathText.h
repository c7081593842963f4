// SPDX-License-Identifier: MIT
//
// Device path to text: the UEFI text representation of device paths, node
// by node, "/" between the nodes of an instance and "," between instances.
#pragma once

#include "uefi/DevicePathNode.h"
#include "uefi/Uefi.h"

// Returns the text form of DevicePath as a new zero-terminated UCS-2 pool
// string that the caller frees with PoolFree, or NULL when DevicePath is NULL.
// An empty path (only the end node) gives an empty string. DisplayOnly picks
// the shorter display form of the nodes that have one; AllowShortcuts prints
// the well-known messaging vendor nodes by name.
//
// The walk ends at the end-of-path node, or at the first node shorter than
// its 4-byte header: such a node cannot be stepped over, so the text converted
// up to it is returned. A node whose text cannot be built for lack of memory
// is left out; the rest is still converted.
CHAR16 *ConvertDevicePathToText(IN const EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL,
                                IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts);
