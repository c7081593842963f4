// SPDX-License-Identifier: MIT
//
// The legacy device order (LegacyDevOrder): per run of legacy records that
// share an option number, the BBS device type, a length, and the BBS index
// of every device in boot order (FFh in the high byte when disabled).
#pragma once

#include "bootselect/options/BootOptionList.h"
#include "uefi/Uefi.h"

// Index values of disabled devices carry FFh in their high byte.
#define LEGACY_INDEX_DISABLED 0xFF00U
// Device type (u32) and Length (u16) of one group entry.
#define LEGACY_ENTRY_HEADER_SIZE 6U

// The BBS device type of a legacy record: the device type of its BBS node
// (0 when its path does not start with one).
UINT32 LegacyOptionDeviceType(IN const BOOT_OPTION *Option);

// Builds the variable content from the option list in its current order.
// *Buffer is a new pool buffer the caller frees (also when *Size is 0).
//   EFI_SUCCESS           built.
//   EFI_OUT_OF_RESOURCES  no buffer; *Buffer is NULL.
EFI_STATUS BuildLegacyDevOrder(OUT UINT8 **Buffer, OUT UINTN *Size);

// Puts the 24-byte hide marker in front of Option's file path list (a new
// buffer; the old one is released). Left unchanged when the pool is exhausted.
VOID AddHideMarker(IN OUT BOOT_OPTION *Option);
