// SPDX-License-Identifier: MIT
//
// The memory-type statistics that size the memory map of the next boot, and
// the pre-boot reset check that keeps them consistent.
#pragma once

#include "uefi/Uefi.h"

// PCD token that allows the first-boot reset after a memory-type change.
#define PCD_MEMORY_TYPE_FIRST_BOOT_RESET 0x248

// SetVariable; when that answers EFI_INVALID_PARAMETER (the attributes of an
// existing variable differ), deletes the variable and, when that works,
// writes it again. Returns the last status.
EFI_STATUS SetVariableRecover(IN const CHAR16 *Name, IN const EFI_GUID *Guid, IN UINT32 Attributes,
                              IN UINTN Size, IN const VOID *Data);

// Records this boot's memory-type usage for the next boot (once per boot).
// *ResetNeeded is TRUE when, on a first boot, a runtime-visible type grew and
// the platform allows the reset; the work is then not marked done.
VOID UpdateMemoryTypeInformation(OUT BOOLEAN *ResetNeeded);

// The notification armed by slot 18.
VOID EFIAPI PreBootResetCheck(IN EFI_EVENT Event, IN VOID *Context);

// Forget that the once-per-boot work ran. The driver entry calls them, so
// that every boot (and every test that runs the entry) starts afresh.
VOID ResetMemoryTypeInformationState(VOID);
VOID ResetCapsuleCleanUpState(VOID);
