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
