// SPDX-License-Identifier: MIT
//
// The variable name of a boot option: "Boot" and the option number as four
// hexadecimal digits. Options are written with upper-case digits; some
// operating systems store them with lower-case ones, so readers try both.
#pragma once

#include "uefi/Uefi.h"

enum BOOT_OPTION_NAME_CASE { BootOptionNameUpperCase, BootOptionNameLowerCase };

// Writes the name into Name, which holds NameSize bytes (at least 9
// characters' worth; a shorter buffer gets a cut name).
VOID FormatBootOptionName(OUT CHAR16 *Name, IN UINTN NameSize, IN UINT16 Number,
                          IN BOOT_OPTION_NAME_CASE Case);

// Reads the Boot#### of Number into a new pool buffer (*Data, *Size) by its
// upper-case name, or by its lower-case one when no upper-case one is
// stored; Name (NameSize bytes, at least 9 characters' worth) receives the
// name it was read by. ReadVariableAlloc's status.
EFI_STATUS ReadBootOptionVariableAlloc(IN UINT16 Number, OUT CHAR16 *Name, IN UINTN NameSize,
                                       OUT VOID **Data, OUT UINTN *Size);
