// SPDX-License-Identifier: MIT
//
// Little-endian reads of header fields from image bytes, which may sit at any
// alignment. Callers check the bounds first; these only assemble the bytes.
#pragma once

#include "uefi/Base.h"

inline UINT16 ReadUint16(IN const UINT8 *Bytes) {
  return (UINT16)(Bytes[0] | (Bytes[1] << 8));
}

inline UINT32 ReadUint32(IN const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) |
         ((UINT32)Bytes[3] << 24);
}

inline UINT64 ReadUint64(IN const UINT8 *Bytes) {
  return (UINT64)ReadUint32(Bytes) | ((UINT64)ReadUint32(Bytes + 4) << 32);
}

// TRUE when [Offset, Offset + Length) lies inside a buffer of Size bytes,
// computed without overflow.
inline BOOLEAN RangeInside(IN UINT64 Offset, IN UINT64 Length, IN UINT64 Size) {
  return Offset <= Size && Length <= Size - Offset;
}

inline BOOLEAN BytesEqual(IN const VOID *A, IN const VOID *B, IN UINTN Length) {
  const UINT8 *Left = (const UINT8 *)A;
  const UINT8 *Right = (const UINT8 *)B;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}
