// SPDX-License-Identifier: MIT
#pragma once

#include "uefi/Base.h"

// These definitions describe physical memory: a type and an allocation mode for requesting pages,
// and a descriptor that reports one run of pages. The UINT32 base fixes both enums at four bytes.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
  EfiUnacceptedMemoryType = 15,
  EfiMaxMemoryType = 16,
};

enum EFI_ALLOCATE_TYPE : UINT32 {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
  MaxAllocateType = 3,
};

// Step through a memory map by the descriptor size that GetMemoryMap returns, not by sizeof,
// because firmware may use a larger stride.
struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  // Type ends at offset 4, so alignment inserts four bytes of padding here; four 8-byte fields
  // from offset 8 then give 40.
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40, "EFI_MEMORY_DESCRIPTOR is 40 bytes");
static_assert(OFFSET_OF(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8, "descriptor layout");

#define EFI_MEMORY_DESCRIPTOR_VERSION 1

#define EFI_MEMORY_UC      0x0000000000000001ULL
#define EFI_MEMORY_WC      0x0000000000000002ULL
#define EFI_MEMORY_WT      0x0000000000000004ULL
#define EFI_MEMORY_WB      0x0000000000000008ULL
#define EFI_MEMORY_UCE     0x0000000000000010ULL
#define EFI_MEMORY_WP      0x0000000000001000ULL
#define EFI_MEMORY_RP      0x0000000000002000ULL
#define EFI_MEMORY_XP      0x0000000000004000ULL
#define EFI_MEMORY_NV      0x0000000000008000ULL
#define EFI_MEMORY_RO      0x0000000000020000ULL
#define EFI_MEMORY_RUNTIME 0x8000000000000000ULL
