// SPDX-License-Identifier: MIT
//
// Boot-services pool memory. Every routine that returns a buffer hands its
// ownership to the caller, who frees it with PoolFree.
#pragma once

#include "uefi/Uefi.h"

// AllocatePool(EfiBootServicesData); NULL on failure.
VOID *PoolAlloc(IN UINTN Size);
// As PoolAlloc, then zero-filled (nothing when NULL).
VOID *PoolAllocZeroed(IN UINTN Size);
// As PoolAlloc, then Size bytes copied from Source.
VOID *PoolAllocCopy(IN UINTN Size, IN const VOID *Source);
// A zeroed block of NewSize holding the first min(OldSize, NewSize) bytes of
// Old; Old (which may be NULL) is freed. NULL on failure, Old then untouched.
VOID *PoolRealloc(IN UINTN OldSize, IN UINTN NewSize, IN VOID *Old OPTIONAL);
// FreePool; NULL is ignored.
VOID PoolFree(IN VOID *Buffer OPTIONAL);
