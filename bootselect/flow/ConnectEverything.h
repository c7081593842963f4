// SPDX-License-Identifier: MIT
#pragma once

#include "uefi/Uefi.h"

// Connects every handle of the BDS entry's snapshot recursively, then drops a
// floppy controller without media below the ISA bridge the fast-boot console
// connection remembered. Serves slot 32, the boot manager policy and the
// driver options.
VOID ConnectAllHandles(VOID);

// The slot-0 all-handles list.
extern UINTN mSlot0HandleCount;
extern EFI_HANDLE *mSlot0Handles;
