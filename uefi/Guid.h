// SPDX-License-Identifier: MIT
//
// EFI_GUID: 16 bytes, written in the registry format 8-4-4-4-12 with the first
// three fields little-endian.
#pragma once

#include "uefi/Base.h"

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

// Writes a GUID constant from its registry form 8-4-4-4-12, for example
// EFI_GUID_VALUE(0x8BE4DF61, 0x93CA, 0x11D2, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C).
#define EFI_GUID_VALUE(D1, D2, D3, B0, B1, B2, B3, B4, B5, B6, B7)                                 \
  EFI_GUID {                                                                                       \
    D1, D2, D3, {                                                                                  \
      B0, B1, B2, B3, B4, B5, B6, B7                                                               \
    }                                                                                              \
  }

// Compares two GUIDs byte by byte; TRUE when they are equal.
inline constexpr BOOLEAN CompareGuid(const EFI_GUID *A, const EFI_GUID *B) {
  if (A->Data1 != B->Data1 || A->Data2 != B->Data2 || A->Data3 != B->Data3) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < 8; Index++) {
    if (A->Data4[Index] != B->Data4[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

inline constexpr bool operator==(const EFI_GUID &A, const EFI_GUID &B) {
  return CompareGuid(&A, &B) != FALSE;
}

// Equal GUIDs compare equal; a difference in any field (including the
// byte-string tail) makes them differ.
static_assert(EFI_GUID_VALUE(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11) ==
                  EFI_GUID_VALUE(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11),
              "equal GUIDs");
static_assert(!(EFI_GUID_VALUE(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11) ==
                EFI_GUID_VALUE(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12)),
              "the last byte counts");
static_assert(!(EFI_GUID_VALUE(1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0) ==
                EFI_GUID_VALUE(1, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0)),
              "Data3 counts");
