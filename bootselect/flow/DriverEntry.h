// SPDX-License-Identifier: MIT
#pragma once

#include "uefi/Uefi.h"

// BootSelect's image entry: the library set-up, the driver's own entry (vendor
// string, revision, the three protocols) and, when that fails, the library
// tear-down. Returns the status of the protocol installation.
EFI_STATUS EFIAPI BootSelectDriverEntry(IN EFI_HANDLE ImageHandle,
                                        IN EFI_SYSTEM_TABLE *SystemTable);
