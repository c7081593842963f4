// SPDX-License-Identifier: MIT
//
// Variable reads that size their own pool buffer. They rely on GetVariable
// answering EFI_BUFFER_TOO_SMALL with the size it needs.
#pragma once

#include "uefi/Uefi.h"

// Reads a variable into a pool buffer the caller keeps across calls. When
// *Buffer is NULL, *Size is taken as 0; otherwise *Size is the size of
// *Buffer. When the variable does not fit, the old buffer is freed and one of
// the needed size is allocated. On return *Size is what GetVariable reported,
// and *Buffer (NULL or not) always holds at least *Size bytes; the caller
// frees it.
//   EFI_SUCCESS           the data is in *Buffer.
//   EFI_OUT_OF_RESOURCES  the larger buffer could not be allocated; *Buffer is NULL.
//   other                 GetVariable's status, unchanged (EFI_NOT_FOUND, ...).
EFI_STATUS ReadVariableToPool(IN const CHAR16 *Name, IN const EFI_GUID *Guid,
                              OUT UINT32 *Attributes OPTIONAL, IN OUT UINTN *Size,
                              IN OUT VOID **Buffer);

// Reads a variable into a new pool buffer that the caller frees.
//   EFI_SUCCESS           *Buffer holds the data and *Size its size.
//   EFI_OUT_OF_RESOURCES  no buffer could be allocated.
//   other                 GetVariable's status (EFI_NOT_FOUND for a missing
//                         variable).
// On any failure *Buffer is NULL and *Size is 0.
EFI_STATUS ReadVariableAlloc(IN const CHAR16 *Name, IN const EFI_GUID *Guid, OUT VOID **Buffer,
                             OUT UINTN *Size);

// ReadVariableAlloc with the EFI_GLOBAL_VARIABLE vendor GUID.
EFI_STATUS ReadGlobalVariableAlloc(IN const CHAR16 *Name, OUT VOID **Buffer, OUT UINTN *Size);
