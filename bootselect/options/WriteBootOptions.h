// SPDX-License-Identifier: MIT
//
// The stored form of a boot option, and the numbering of new options.
#pragma once

#include "bootselect/options/BootOptionList.h"
#include "uefi/Uefi.h"

// Builds the stored form of Option (EFI_LOAD_OPTION with the driver's
// markers, and the members that follow a firmware-made option with its
// number) into Buffer when it is not NULL; returns its size.
UINTN BuildStoredOption(IN const BOOT_OPTION *Option, OUT UINT8 *Buffer OPTIONAL);

// The lowest option number from 1 on that no option of the list and no
// stored Boot#### uses; FFFFh when there is none.
UINT16 FindFreeOptionNumber(VOID);
