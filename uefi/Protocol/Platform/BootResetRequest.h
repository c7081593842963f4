// SPDX-License-Identifier: MIT
//
// The boot-reset request protocol: another module asks for a cold reset
// before the boot proceeds. BootSelect publishes it; the request is honoured
// by the pre-boot reset check.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

#define BOOT_RESET_REQUEST_PROTOCOL_GUID                                                           \
  EFI_GUID_VALUE(0x83CA92CC, 0xE4C7, 0x4B2F, 0xB6, 0x45, 0xF3, 0x70, 0xD7, 0xE5, 0x27, 0x41)
#define BOOT_RESET_REQUEST_REVISION 1

struct BOOT_RESET_REQUEST_PROTOCOL;

// Asks for a cold reset before the boot proceeds; the argument is not used.
typedef EFI_STATUS(EFIAPI *BOOT_RESET_REQUEST)(IN BOOT_RESET_REQUEST_PROTOCOL *This,
                                               IN UINTN Reserved);

struct BOOT_RESET_REQUEST_PROTOCOL {
  UINT64 Revision;
  BOOT_RESET_REQUEST RequestBootReset;
};
