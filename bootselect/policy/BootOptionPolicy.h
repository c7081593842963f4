// SPDX-License-Identifier: MIT
//
// The platform's ordering of boot options by device class, and the filters
// that drop kinds of discovered devices the platform turns off.
#pragma once

#include "bootselect/options/BootOptionList.h"
#include "uefi/Uefi.h"

// Device classes; a legacy class is its UEFI class plus BOOT_CLASS_LEGACY_OFFSET.
enum BOOT_OPTION_CLASS {
  BootClassSataOptical = 0,
  BootClassUsbOptical = 1,
  BootClassHardDisk = 2,
  BootClassUsbHardDisk = 3,
  BootClassNetwork = 4,
  BootClassLegacySataOptical = 5,
  BootClassLegacyUsbOptical = 6,
  BootClassLegacyHardDisk = 7,
  BootClassLegacyUsbHardDisk = 8,
  BootClassLegacyNetwork = 9,
  BootClassBuiltInShell = 10,
};
#define BOOT_CLASS_LEGACY_OFFSET 5U
// Group position of a class the class order does not list.
#define BOOT_GROUP_POSITION_NONE 0xFFFFU

// TRUE when Option's FilePathList starts with the built-in shell's node (the
// firmware load file's vendor media node, compared over its 20 bytes).
BOOLEAN StartsWithBuiltInShellNode(IN const BOOT_OPTION *Option);

// The device class (0 to 10) of Option.
UINT32 GetBootOptionClass(IN const BOOT_OPTION *Option);

// TRUE when Device is to leave the boot device list: by the option-ROM
// policy's BootFilter byte (legacy only or UEFI only), when the legacy BIOS
// is present.
BOOLEAN LegacyUefiFilter(IN const BOOT_DEVICE *Device);

// TRUE when Device is of a kind a Setup switch turns off (UEFI devices,
// built-in applications, optical, network, USB).
BOOLEAN DeviceKindFilter(IN const BOOT_DEVICE *Device);
