// SPDX-License-Identifier: MIT
#pragma once

#include "uefi/Base.h"

// Common header of the system, boot-services, runtime-services and DXE
// services tables. CRC32 covers HeaderSize bytes with the CRC32 field zero.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER is 24 bytes");

#define EFI_2_70_SYSTEM_TABLE_REVISION ((2 << 16) | 70)
#define EFI_SPECIFICATION_VERSION      EFI_2_70_SYSTEM_TABLE_REVISION
