// SPDX-License-Identifier: MIT
//
// Where an image comes from, decided from its device path: the first node
// that an origin rule recognises picks the rule, and the rule's answer is
// final. The origin values are those of imageverify/ImageVerifyState.h.
#pragma once

#include "uefi/Uefi.h"

// The origin (IMAGE_ORIGIN_*) of File. A path without a recognised node, or
// one whose walk meets a node shorter than its header first, is unclassified.
UINT8 GetImageOrigin(IN const EFI_DEVICE_PATH_PROTOCOL *File);

// The security handler that asks BootSelect's device-blocking policy whether
// File's device is blocked (registered for image checks and connections).
//   EFI_SUCCESS             not blocked, no path, no policy protocol, or the
//                           policy answered an error.
//   EFI_SECURITY_VIOLATION  the policy says the device is blocked.
EFI_STATUS DeviceBlockingCheck(IN UINT32 AuthenticationStatus,
                               IN const EFI_DEVICE_PATH_PROTOCOL *File OPTIONAL,
                               IN VOID *FileBuffer OPTIONAL, IN UINTN FileSize,
                               IN BOOLEAN BootPolicy);

// Forgets the cached device-blocking policy interface (driver entry).
VOID ResetDeviceBlockingCheck(VOID);

// Node helpers shared by the origin rules and the volume checks. They never
// step over a node shorter than its header.
BOOLEAN DevicePathNodeIs(IN const EFI_DEVICE_PATH_PROTOCOL *Node, IN UINT8 Type, IN UINT8 SubType);
// The node after Node, or NULL when Node is shorter than its header.
const EFI_DEVICE_PATH_PROTOCOL *NextNodeOrNull(IN const EFI_DEVICE_PATH_PROTOCOL *Node);
// TRUE when the node after Node exists and ends the path.
BOOLEAN NextNodeEndsPath(IN const EFI_DEVICE_PATH_PROTOCOL *Node);
