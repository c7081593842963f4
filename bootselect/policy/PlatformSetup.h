// SPDX-License-Identifier: MIT
//
// Set-up routines of the platform policies that the driver entry runs at once
// or, when the protocol they need is not installed yet, from a notification.
#pragma once

#include "uefi/Uefi.h"

// The trusted-device set-up; needs the platform protocol
// 45DE9920-CD54-446A-A03C-22E6FBB451E4.
#define TRUSTED_DEVICE_PLATFORM_PROTOCOL_GUID                                                      \
  EFI_GUID_VALUE(0x45DE9920, 0xCD54, 0x446A, 0xA0, 0x3C, 0x22, 0xE6, 0xFB, 0xB4, 0x51, 0xE4)
VOID SetUpTrustedDevices(VOID);

// The legacy-BIOS set-up of the option-ROM launch policy; needs
// EFI_LEGACY_BIOS_PROTOCOL.
VOID SetUpLegacyBios(VOID);
