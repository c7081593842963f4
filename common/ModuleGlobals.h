// SPDX-License-Identifier: MIT
//
// The tables a driver caches at entry. Each driver image has its own copy of
// these globals; the library routines reach the platform only through them.
#pragma once

#include "uefi/Uefi.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Caches the image handle, the system table and its two service tables, and
// empties the library's caches (located protocols, tables, the current
// language, the HII handle), so nothing found through an earlier system table
// is used with this one. Called once, at the driver's entry.
VOID InitializeModuleGlobals(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
