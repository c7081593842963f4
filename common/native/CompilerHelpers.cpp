// SPDX-License-Identifier: MIT
//
// The memory routines the compiler may call on its own (for structure copies,
// zero-initialised locals and large assignments). A driver image links no
// library, so each image carries these. They are built only into the PE
// images: the host's driver modules take them from the host's C library.
#include "uefi/Base.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  while (Length-- != 0) {
    *To++ = *From++;
  }
  return Destination;
}

// Overlapping regions are copied as if through a temporary buffer.
void *memmove(void *Destination, const void *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if (To == From || Length == 0) {
    return Destination;
  }
  if (To < From || To >= From + Length) {
    while (Length-- != 0) {
      *To++ = *From++;
    }
  } else {
    while (Length-- != 0) {
      To[Length] = From[Length];
    }
  }
  return Destination;
}

void *memset(void *Destination, int Value, UINTN Length) {
  volatile UINT8 *To = (volatile UINT8 *)Destination;
  while (Length-- != 0) {
    *To++ = (UINT8)Value;
  }
  return Destination;
}

int memcmp(const void *Left, const void *Right, UINTN Length) {
  const UINT8 *A = (const UINT8 *)Left;
  const UINT8 *B = (const UINT8 *)Right;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return (int)A[Index] - (int)B[Index];
    }
  }
  return 0;
}

} // extern "C"
