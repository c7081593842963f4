// SPDX-License-Identifier: MIT
//
// The boot-flow step hook of another firmware module: located once by the
// BDS entry and called before every step of the boot flow table.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

#define BOOT_FLOW_STEP_HOOK_PROTOCOL_GUID                                                          \
  EFI_GUID_VALUE(0xC7A047A8, 0x82B1, 0x48DB, 0x8E, 0x6A, 0x7B, 0x27, 0xCC, 0x7C, 0x56, 0x1F)

struct BOOT_FLOW_STEP_HOOK_PROTOCOL;

// Called with the interface itself as the only argument; nothing is
// returned to the runner.
typedef VOID(EFIAPI *BOOT_FLOW_STEP_HOOK)(IN BOOT_FLOW_STEP_HOOK_PROTOCOL *This);

struct BOOT_FLOW_STEP_HOOK_PROTOCOL {
  BOOT_FLOW_STEP_HOOK BeforeStep;
};
