// SPDX-License-Identifier: MIT
//
// Writing the variables of the boot configuration. A write whose attributes
// and bytes equal what is stored is skipped, so a boot that changes nothing
// rewrites nothing (flash wear, and an operating system watching the store).
#pragma once

#include "bootselect/options/BootOptionVariableName.h"
#include "uefi/Uefi.h"

// NON_VOLATILE | BOOTSERVICE_ACCESS | RUNTIME_ACCESS.
#define BOOT_OPTION_VARIABLE_ATTRIBUTES 7U
// NON_VOLATILE | BOOTSERVICE_ACCESS.
#define BOOT_ORDER_PRIVATE_ATTRIBUTES 3U

// Writes the variable unless it already holds exactly these attributes and
// bytes. Size 0 deletes it (a missing variable counts as unchanged).
//   EFI_SUCCESS  stored (or already stored).
//   other        SetVariable's status.
EFI_STATUS WriteVariableIfChanged(IN const CHAR16 *Name, IN const EFI_GUID *Guid,
                                  IN UINT32 Attributes, IN UINTN Size, IN const VOID *Data);

// WriteVariableIfChanged; when the store answers EFI_INVALID_PARAMETER (a
// variable of the same name with other attributes), the variable is deleted
// and written again.
EFI_STATUS WriteVariableWithRetry(IN const CHAR16 *Name, IN const EFI_GUID *Guid,
                                  IN UINT32 Attributes, IN UINTN Size, IN const VOID *Data);

// Writes Boot#### for Number (upper-case digits) with the option attributes
// (with the retry: an OS tool may have stored it with others, and the
// firmware must still be able to write it). When the option was read by its
// lower-case name (ReadAs), that name is deleted once the write succeeded:
// it held the same option. Otherwise a lower-case name of the number is
// someone else's variable (readers only try it when the upper-case one is
// missing) and stays. BootOrder is written with the retry too.
EFI_STATUS WriteBootOptionVariable(IN UINT16 Number, IN BOOT_OPTION_NAME_CASE ReadAs, IN UINTN Size,
                                   IN const VOID *Data);
