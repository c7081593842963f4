// SPDX-License-Identifier: MIT
//
// The Secure Boot set-up and the factory switch: the variables the two early
// policy steps read and write, the reset guard register, and the routines
// the steps are built from.
#pragma once

#include "uefi/Uefi.h"

// The Secure Boot set-up record (SecureBootSetup), one byte a field. Bytes
// 4-6 are the image verifier's per-origin policies.
#define SECURE_BOOT_SETUP_RECORD_SIZE  7
#define SECURE_BOOT_SETUP_ENABLE       0 // 1 = Secure Boot enabled in the set-up
#define SECURE_BOOT_SETUP_KEY_MODE     1 // 0 = standard (built-in default) keys
#define SECURE_BOOT_SETUP_DEFAULT_KEYS 2 // 1 = default-key provisioning pending

// OemSecurebootStatus: absent or 1 = open factory state; anything else = closed.
#define OEM_SECURE_BOOT_STATUS_OPEN   1
#define OEM_SECURE_BOOT_STATUS_CLOSED 0

// The manufacturing marker variable, named by the platform build
// (19 characters, shared with the factory tool); vendor C2F4EACD-….
#ifndef MANUFACTURE_MARKER_NAME
#error "the build names the manufacturing marker variable (MANUFACTURE_MARKER_NAME)"
#endif
static_assert(sizeof(MANUFACTURE_MARKER_NAME) / sizeof(CHAR16) == 19 + 1,
              "the manufacturing marker name has 19 characters");

// The reset guard register of the ACPI power-management block; the factory
// switch clears these two bits before its reset.
#define RESET_GUARD_REGISTER_PORT 0x1854
#define RESET_GUARD_CLEAR_BITS    ((1U << 15) | (1U << 22))

// Writes OemSecurebootStatus = Value (attributes 7), then SystemAccess = 0
// (attributes 2; its result is ignored). Returns the status of the first
// write.
EFI_STATUS SetOemSecureBootStatus(IN UINT8 Value);

// Sets the SecureBootSetup record's bytes 0-2 to Value, 0, Value and writes it
// back with the attributes and size it was read with; writes nothing when
// the record cannot be read (it is never created here).
VOID SetSecureBootSetupState(IN UINT8 Value);

// When default-key provisioning has been done (the record reads 1, 0, 1):
// clears the request byte, writes SystemAccess = 0 and the record, and resets
// cold (does not return). Otherwise returns at once.
VOID FinishDefaultKeyProvisioning(VOID);

// TRUE only when OemManufactureMode reads as one byte of value 1.
BOOLEAN IsManufactureMode(VOID);

// The key-management service as slot 4 last located it; NULL while absent.
struct KEY_MANAGEMENT_PROTOCOL;
extern KEY_MANAGEMENT_PROTOCOL *mKeyManagementService;
