// SPDX-License-Identifier: MIT
//
// Launching boot options: the last step of the boot flow tries every option
// named in BootOrder, legacy options through the compatibility support
// module and all others as UEFI images.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/Uefi.h"

// Boots a legacy option through EFI_LEGACY_BIOS_PROTOCOL: the BBS entry of
// the node's device type with the lowest priority is made the first to
// boot. Does not return when the legacy boot succeeds.
//   EFI_INVALID_PARAMETER  the BBS node is shorter than its fields.
//   EFI_NOT_FOUND          no BBS table, or no bootable entry of that type.
//   other                  LocateProtocol's, GetBbsInfo's or LegacyBoot's status.
EFI_STATUS BootLegacyOption(IN BBS_BBS_DEVICE_PATH *BbsDevicePath, IN UINT16 OptionNumber);

// Loads the image at DevicePath (expanding a short-form hard-drive path, and
// falling back to the removable-media file \EFI\BOOT\BOOTX64.EFI) and starts
// it when it is an application, with OptionalData as its load options when
// OptionalDataSize is not 0.
//   EFI_UNSUPPORTED        the image is not an application; it is unloaded
//                          again without being started.
//   EFI_OUT_OF_RESOURCES   the removable-media path could not be built.
//   other                  the failing LoadImage's or HandleProtocol's
//                          status, or StartImage's.
EFI_STATUS BootUefiOption(IN EFI_DEVICE_PATH_PROTOCOL *DevicePath, IN UINT16 OptionNumber,
                          IN VOID *OptionalData OPTIONAL, IN UINTN OptionalDataSize);

// The file path node of \EFI\BOOT\BOOTX64.EFI, the file a removable medium
// boots from on this architecture.
const EFI_DEVICE_PATH_PROTOCOL *RemovableMediaFileNode(VOID);

// A short-form path (one that starts with a hard-drive node) expanded to
// the partition's full device path followed by the rest of Path, as a new
// pool path the caller frees. NULL when Path is no short form, when no
// partition matches (*PartitionPath is NULL then) or when the copy cannot be
// allocated. *PartitionPath receives the partition's own path (owned by its
// handle).
EFI_DEVICE_PATH_PROTOCOL *ExpandShortFormPath(IN const EFI_DEVICE_PATH_PROTOCOL *Path,
                                              OUT EFI_DEVICE_PATH_PROTOCOL **PartitionPath);

// Records BootCurrent (unless OptionNumber is 0xFFFF), runs the ready-to-boot
// event group and reports its progress code: what happens just before
// control passes to a boot target.
VOID SignalReadyToBoot(IN UINT16 OptionNumber);

// TRUE only when SecureBoot reads 1. The variable is read once per boot;
// mSecureBootCache holds what was read (SECURE_BOOT_CACHE_UNREAD before).
#define SECURE_BOOT_CACHE_UNREAD 0xFF
extern UINT8 mSecureBootCache;
BOOLEAN IsSecureBootEnabled(VOID);
