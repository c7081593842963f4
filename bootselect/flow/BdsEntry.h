// SPDX-License-Identifier: MIT
#pragma once

#include "uefi/Protocol/Bds.h"
#include "uefi/Uefi.h"

// The BDS entry the DXE core calls once every driver is dispatched: creates
// Timeout when it is missing, takes the handle snapshot and the boot mode, and
// runs the boot flow table with the step hook before every step. It returns
// only when the last step returns (nothing could be booted).
VOID EFIAPI BdsEntry(IN EFI_BDS_ARCH_PROTOCOL *This);

// Runs the boot flow table and returns the last step's status.
EFI_STATUS RunBootFlowTable(VOID);

// The step hook located by the BDS entry; NULL when none is installed.
struct BOOT_FLOW_STEP_HOOK_PROTOCOL;
extern BOOT_FLOW_STEP_HOOK_PROTOCOL *mStepHook;
