// SPDX-License-Identifier: MIT
//
// Requests that other software leaves for the next boot: a BootNext that
// names a boot class instead of an option, the BootFlow request for a
// special flow (which stops fast boot), and the LastBootFailed flag.
#pragma once

#include "uefi/Uefi.h"

#define BOOT_FLOW_VARIABLE_NAME u"BootFlow"
// BootFlow while the boot-flow service has the boot, and the flow that
// refuses fast boot on its own.
#define BOOT_FLOW_IN_SERVICE 7
#define BOOT_FLOW_NO_FAST    4

// Boot classes a BootNext may name through a BBS pseudo option.
#define BOOT_CLASS_HARD_DRIVE     0x80
#define BOOT_CLASS_CD_DVD         0x81
#define BOOT_CLASS_USB_HARD_DRIVE 0x82
#define BOOT_CLASS_NETWORK        0x83
#define BOOT_CLASS_NONE           0

// The boot class of a file path list of Size bytes: decided by its first
// decisive node in path order (a hard-drive node, after a USB node or not,
// a CD-ROM node, a MAC node); BOOT_CLASS_NONE when it has none. The walk
// stays inside Size.
UINT16 GetBootClassOfPath(IN const EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL, IN UINTN Size);

// Rewrites a stored LastBootFailed as 0 with its own attributes and size; a
// missing one is not created.
VOID ClearLastBootFailed(VOID);

// Fast-boot steps over BootFlow.
//   CheckBootFlow      EFI_UNSUPPORTED when BootFlow exists and is not a
//                      4-byte 0; else EFI_SUCCESS.
//   CheckBootFlowMode  EFI_UNSUPPORTED when BootFlow is 4; else EFI_SUCCESS.
EFI_STATUS CheckBootFlow(VOID);
EFI_STATUS CheckBootFlowMode(VOID);

// Hands the boot to the boot-flow service: installs the fast-boot launcher
// protocol, sets BootFlow to 7, calls the service and sets BootFlow back to 0.
//   EFI_ABORTED  the service came back (the fast-boot table ends).
//   other        the failing LocateProtocol's, InstallProtocolInterface's or
//                SetVariable's status.
EFI_STATUS EnterBootFlowService(VOID);
