// SPDX-License-Identifier: MIT
#include "common/Pool.h"

#include "common/ModuleGlobals.h"

// Wraps the boot services' pool calls so that failure shows up as a NULL buffer instead of a
// status.
VOID *PoolAlloc(IN UINTN Size) {
  VOID *Buffer = NULL;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return NULL;
  }
  return Buffer;
}

VOID *PoolAllocZeroed(IN UINTN Size) {
  VOID *Buffer = PoolAlloc(Size);
  if (Buffer != NULL) {
    gBS->SetMem(Buffer, Size, 0);
  }
  return Buffer;
}

VOID *PoolAllocCopy(IN UINTN Size, IN const VOID *Source) {
  VOID *Buffer = PoolAlloc(Size);
  if (Buffer != NULL) {
    gBS->CopyMem(Buffer, (VOID *)Source, Size);
  }
  return Buffer;
}

VOID *PoolRealloc(IN UINTN OldSize, IN UINTN NewSize, IN VOID *Old OPTIONAL) {
  // The new block is allocated before Old is released, which keeps Old intact on failure. Growing
  // from 8 to 16 bytes copies 8 and leaves the other 8 zero.
  VOID *Buffer = PoolAllocZeroed(NewSize);
  if (Buffer == NULL) {
    return NULL;
  }
  if (Old != NULL) {
    gBS->CopyMem(Buffer, Old, OldSize < NewSize ? OldSize : NewSize);
    gBS->FreePool(Old);
  }
  return Buffer;
}

VOID PoolFree(IN VOID *Buffer OPTIONAL) {
  if (Buffer != NULL) {
    gBS->FreePool(Buffer);
  }
}
