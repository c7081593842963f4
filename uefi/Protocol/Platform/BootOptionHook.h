// SPDX-License-Identifier: MIT
//
// The boot-option hook of another firmware module. The boot flow calls its
// first member (no arguments) once the boot options may be discovered; the
// fast-boot steps use its USB service at offset 0x68 to save and restore
// the USB device state across a fast boot.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

#define BOOT_OPTION_HOOK_PROTOCOL_GUID                                                             \
  EFI_GUID_VALUE(0x2AD8E2D2, 0x2E91, 0x4CD1, 0x95, 0xF5, 0xE7, 0x8F, 0xE5, 0xEB, 0xE3, 0x16)

typedef EFI_STATUS(EFIAPI *BOOT_OPTION_HOOK_SIGNAL)(VOID);

// Three pointer-sized arguments whose meaning the calling step gives (a
// count query, a fill of a caller buffer, a restore).
typedef EFI_STATUS(EFIAPI *BOOT_OPTION_HOOK_USB_SERVICE)(IN OUT VOID *Data, IN OUT VOID *Extra,
                                                         IN UINTN Mode);

struct BOOT_OPTION_HOOK_PROTOCOL {
  BOOT_OPTION_HOOK_SIGNAL SignalBootOptionPolicy;
  VOID *Reserved[12];
  BOOT_OPTION_HOOK_USB_SERVICE UsbService;
};
static_assert(OFFSET_OF(BOOT_OPTION_HOOK_PROTOCOL, UsbService) == 0x68,
              "the USB service sits at offset 0x68");
