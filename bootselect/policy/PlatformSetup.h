// SPDX-License-Identifier: MIT
//
// Set-up routines of the platform policies that the driver entry runs at once
// or, when the protocol they need is not installed yet, from a notification.
#pragma once

#include "uefi/Protocol/Platform/TrustedDevice.h"
#include "uefi/Uefi.h"

// The trusted-device set-up; needs the platform protocol
// 45DE9920-CD54-446A-A03C-22E6FBB451E4.
VOID SetUpTrustedDevices(VOID);

// Forgets the trusted-device record and the handle filter of an earlier
// driver start in this address space.
VOID ResetTrustedDeviceState(VOID);

// Forgets every policy state of an earlier driver start (tests and in-process
// boots run the driver entry again); called first by the driver entry.
VOID ResetPlatformPolicyState(VOID);

// The legacy-BIOS set-up of the option-ROM launch policy; needs
// EFI_LEGACY_BIOS_PROTOCOL.
VOID SetUpLegacyBios(VOID);
