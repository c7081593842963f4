// SPDX-License-Identifier: MIT
//
// The nodes the driver writes into the paths of the options it makes: the
// BBS node of a legacy option, the legacy identification node (PCI location
// and instance of a BBS device) and the identity node (the device's identity
// string).
#pragma once

#include "bootselect/options/BootOptionList.h"
#include "uefi/Uefi.h"

// Type, subtype, length, device type, status flags and an empty description.
#define BBS_OPTION_NODE_SIZE 9U
// Hardware/Vendor header and GUID, then bus, device, function, class,
// subclass and instance index.
#define LEGACY_IDENTIFICATION_NODE_SIZE 26U
// Hardware/Vendor header and GUID, then the identity text and its NUL.
#define IDENTITY_NODE_HEADER_SIZE  20U
#define IDENTITY_NODE_SIZE(Length) (IDENTITY_NODE_HEADER_SIZE + 2U * ((Length) + 1U))

extern const EFI_GUID gLegacyDeviceIdentificationGuid;
extern const EFI_GUID gDeviceIdentityGuid;

// Fills a legacy identification node for Entry (index Index in its table);
// the bus byte is 0 when the node follows the device's PCI path.
VOID FillLegacyIdentificationNode(OUT UINT8 *Node, IN const BBS_TABLE *Entry, IN UINT16 Index,
                                  IN BOOLEAN BehindPciPath);

// A new pool buffer with the identity node of Identity (Length characters)
// and an end node; NULL when the node would not fit a node length or the
// pool is exhausted.
UINT8 *BuildIdentityPath(IN const CHAR16 *Identity, IN UINTN Length);
