// SPDX-License-Identifier: MIT
//
// The HII package list carried in the driver image: its 18 boot-option
// strings (ids in bootselect/options/BootOptionNaming.h).
#pragma once

#include "uefi/Uefi.h"

#define BOOT_OPTION_STRING_PACKAGES_SIZE 445U

extern const UINT8 mBootOptionStringPackages[BOOT_OPTION_STRING_PACKAGES_SIZE];

// Publishes the package list: through the image's package-list protocol when
// the loader installed one, otherwise from the copy above. Sets gHiiHandle.
//   EFI_SUCCESS  the strings can be looked up.
//   other        no HII database, or its NewPackageList status.
EFI_STATUS PublishBootOptionStrings(VOID);
