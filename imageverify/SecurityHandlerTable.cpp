// SPDX-License-Identifier: MIT
#include "imageverify/SecurityHandlerTable.h"

#include "common/Memory.h"
#include "common/Pool.h"

// Keeps the handlers in one pool array and runs those that match a call. RegisterSecurityHandler
// grows the array when it is full and inserts so that the measuring entries stay last;
// RunSecurityHandlers walks from the front and stops at the first error, so a refusal also keeps
// the later handlers from running.
SECURITY_HANDLER_TABLE gSecurityHandlerTable = {NULL, 0, 0, 0};

static EFI_STATUS GrowSecurityHandlerTable(VOID) {
  UINTN NewCapacity = gSecurityHandlerTable.Capacity + SECURITY_HANDLER_TABLE_GROWTH;
  SECURITY_HANDLER_ENTRY *Grown = (SECURITY_HANDLER_ENTRY *)PoolRealloc(
      gSecurityHandlerTable.Capacity * sizeof(SECURITY_HANDLER_ENTRY),
      NewCapacity * sizeof(SECURITY_HANDLER_ENTRY), gSecurityHandlerTable.Entries);
  if (Grown == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Entries and Capacity change together, and only after the allocation succeeded, so a failure
  // leaves the pair consistent.
  gSecurityHandlerTable.Entries = Grown;
  gSecurityHandlerTable.Capacity = NewCapacity;
  return EFI_SUCCESS;
}

EFI_STATUS RegisterSecurityHandler(IN SECURITY_HANDLER Handler, IN UINT32 Operation) {
  if (gSecurityHandlerTable.Count == gSecurityHandlerTable.Capacity) {
    EFI_STATUS Status = GrowSecurityHandlerTable();
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  SECURITY_HANDLER_ENTRY *Entries = gSecurityHandlerTable.Entries;
  UINTN Count = gSecurityHandlerTable.Count;
  UINTN Position = Count;
  if ((Operation & SEC_OP_MEASURE_IMAGE) != 0) {
    gSecurityHandlerTable.MeasurementCount++;
  } else {
    // Make room just ahead of the measurement handlers, moving them up from
    // the last one backwards.
    Position = Count - gSecurityHandlerTable.MeasurementCount;
    // With 5 entries of which 2 measure, Position is 3: entry 4 moves to 5, then 3 to 4. Going
    // upwards would overwrite entry 4 before it had moved.
    for (UINTN Index = Count; Index > Position; Index--) {
      Entries[Index] = Entries[Index - 1];
    }
  }
  Entries[Position].Operation = Operation;
  Entries[Position].Handler = Handler;
  gSecurityHandlerTable.Count = Count + 1;
  return EFI_SUCCESS;
}

static BOOLEAN HandlerTakesPart(IN UINT32 HandlerOperation, IN UINT32 Operation,
                                IN BOOLEAN HasImage) {
  // Operation may mix both kinds, so the mask picks by call: with Operation 0x0F, a handler tagged
  // 0x08 runs for a path alone but not when image bytes are given.
  UINT32 KindMask = HasImage ? SEC_OP_IMAGE_MASK : SEC_OP_NO_IMAGE_MASK;
  return (HandlerOperation & KindMask) != 0 && (HandlerOperation & Operation) != 0;
}

EFI_STATUS RunSecurityHandlers(IN UINT32 Operation, IN UINT32 AuthenticationStatus,
                               IN const EFI_DEVICE_PATH_PROTOCOL *File OPTIONAL,
                               IN VOID *FileBuffer OPTIONAL, IN UINTN FileSize,
                               IN BOOLEAN BootPolicy) {
  if (File == NULL && FileBuffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A handler may register another one, which can move the array: the count
  // and the array are read afresh for every entry.
  for (UINTN Index = 0; Index < gSecurityHandlerTable.Count; Index++) {
    SECURITY_HANDLER_ENTRY Entry = gSecurityHandlerTable.Entries[Index];
    if (!HandlerTakesPart(Entry.Operation, Operation, FileBuffer != NULL)) {
      continue;
    }
    EFI_STATUS Status = Entry.Handler(AuthenticationStatus, File, FileBuffer, FileSize, BootPolicy);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}
