// SPDX-License-Identifier: MIT
//
// Memory copies and fills through the boot services, so a driver uses the
// platform's routines rather than its own.
#pragma once

#include "uefi/Uefi.h"

// Copies Length bytes; the areas may overlap. Nothing is done for Length 0.
VOID CopyMem(OUT VOID *Destination, IN const VOID *Source, IN UINTN Length);
// Fills Length bytes with Value. Nothing is done for Length 0.
VOID SetMem(OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value);
// Fills Length bytes with zeros. Nothing is done for Length 0.
VOID ZeroMem(OUT VOID *Buffer, IN UINTN Length);
