// SPDX-License-Identifier: MIT
#include "common/Variable.h"

#include "common/ModuleGlobals.h"
#include "common/Pool.h"

// Reads firmware variables into pool buffers sized by the firmware's own answer: when the first
// GetVariable reports that the buffer is too small, a second one reads into a buffer of the
// reported size. One routine works on a buffer the caller keeps between reads; the other two hand
// over a new buffer, and only on success.
EFI_STATUS ReadVariableToPool(IN const CHAR16 *Name, IN const EFI_GUID *Guid,
                              OUT UINT32 *Attributes OPTIONAL, IN OUT UINTN *Size,
                              IN OUT VOID **Buffer) {
  if (*Buffer == NULL) {
    *Size = 0;
  }
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, Attributes, Size, *Buffer);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  PoolFree(*Buffer);
  // Kept apart because the second read can change *Size, and only the old value tells how large
  // the buffer really is.
  UINTN Allocated = *Size;
  *Buffer = PoolAlloc(Allocated);
  if (*Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(Name, Guid, Attributes, Size, *Buffer);
  if (EFI_ERROR(Status) && *Size > Allocated) {
    // The variable grew between the two reads. The caller passes *Size back
    // in as the size of *Buffer, so a buffer smaller than *Size must not be
    // handed out.
    PoolFree(*Buffer);
    *Buffer = NULL;
  }
  return Status;
}

EFI_STATUS ReadVariableAlloc(IN const CHAR16 *Name, IN const EFI_GUID *Guid, OUT VOID **Buffer,
                             OUT UINTN *Size) {
  *Buffer = NULL;
  *Size = 0;
  UINTN DataSize = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, NULL, &DataSize, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  VOID *Data = PoolAlloc(DataSize);
  if (Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The outputs are set only after this read succeeds, so a variable that grew since the size
  // query gives an error and no buffer.
  Status = gRT->GetVariable(Name, Guid, NULL, &DataSize, Data);
  if (EFI_ERROR(Status)) {
    PoolFree(Data);
    return Status;
  }
  *Buffer = Data;
  *Size = DataSize;
  return EFI_SUCCESS;
}

EFI_STATUS ReadGlobalVariableAlloc(IN const CHAR16 *Name, OUT VOID **Buffer, OUT UINTN *Size) {
  static const EFI_GUID GlobalVariable = EFI_GLOBAL_VARIABLE;
  return ReadVariableAlloc(Name, &GlobalVariable, Buffer, Size);
}
