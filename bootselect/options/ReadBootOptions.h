// SPDX-License-Identifier: MIT
//
// Reading the stored boot configuration (BootOrder and the Boot#### options
// it names) into the boot option list, with the driver's markers taken out
// of the optional data.
#pragma once

#include "bootselect/options/BootOptionList.h"
#include "uefi/Uefi.h"

// TRUE when the Size bytes at Buffer are a well-formed load option (see
// GetLoadOptionLayout); every read stays inside the buffer.
BOOLEAN IsValidLoadOption(IN const VOID *Buffer, IN UINTN Size);

// Appends a record for the load option at Buffer (Size bytes) to List with
// OptionNumber Number and priority *Priority, then advances *Priority by one
// step. The driver's markers are consumed; each member entry of a group
// becomes a record of its own right behind the group, with the same number
// and the next priority. A member entry that is shorter than its header,
// longer than what is left or not a valid load option ends the member scan,
// and the bytes from there on stay the group's optional data.
// Returns the group's (or the option's) record, or NULL when Buffer is not a
// valid load option or the pool is exhausted.
BOOT_OPTION *ParseLoadOption(IN OUT BOOT_OPTION_LIST *List, IN UINT16 Number, IN const VOID *Buffer,
                             IN UINTN Size, IN OUT UINT32 *Priority);
