// SPDX-License-Identifier: MIT
#include "common/Memory.h"

#include "common/ModuleGlobals.h"

// Copies and fills memory through gBS, which must be set first; a zero length returns before gBS
// is touched.
VOID CopyMem(OUT VOID *Destination, IN const VOID *Source, IN UINTN Length) {
  if (Length != 0) {
    gBS->CopyMem(Destination, (VOID *)Source, Length);
  }
}

VOID SetMem(OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value) {
  if (Length != 0) {
    gBS->SetMem(Buffer, Length, Value);
  }
}

VOID ZeroMem(OUT VOID *Buffer, IN UINTN Length) {
  SetMem(Buffer, Length, 0);
}
