// SPDX-License-Identifier: MIT
//
// The legacy device order (LegacyDevOrder): per run of legacy records that
// share an option number, the BBS device type, a length, and the BBS index
// of every device in boot order (FFh in the high byte when disabled).
#pragma once

#include "bootselect/options/BootOptionList.h"
#include "uefi/Uefi.h"

// Builds the variable content from the option list in its current order.
// *Buffer is a new pool buffer the caller frees (also when *Size is 0).
//   EFI_SUCCESS           built.
//   EFI_OUT_OF_RESOURCES  no buffer; *Buffer is NULL.
EFI_STATUS BuildLegacyDevOrder(OUT UINT8 **Buffer, OUT UINTN *Size);

// Puts the 24-byte hide marker in front of Option's file path list (a new
// buffer; the old one is released). Left unchanged when the pool is exhausted.
VOID AddHideMarker(IN OUT BOOT_OPTION *Option);
