// SPDX-License-Identifier: MIT
//
// The key-management service of another firmware module, which provisions
// the default Secure Boot keys: Prepare, then Apply once after it.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

#define KEY_MANAGEMENT_PROTOCOL_GUID                                                               \
  EFI_GUID_VALUE(0xDAEEAFC8, 0xD2A8, 0x4D9F, 0xB0, 0x93, 0x34, 0x38, 0x98, 0x4E, 0x5F, 0xDD)

struct KEY_MANAGEMENT_PROTOCOL;

typedef EFI_STATUS(EFIAPI *KEY_MANAGEMENT_PREPARE)(IN KEY_MANAGEMENT_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *KEY_MANAGEMENT_APPLY)(IN KEY_MANAGEMENT_PROTOCOL *This);

struct KEY_MANAGEMENT_PROTOCOL {
  VOID *Reserved[2];
  KEY_MANAGEMENT_PREPARE Prepare; // the third member
  KEY_MANAGEMENT_APPLY Apply;     // the fourth member
};
