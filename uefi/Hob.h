// SPDX-License-Identifier: MIT
//
// Hand-off blocks (HOBs) left by the earlier boot phase, as the PI
// specification lays them out. Every HOB starts with the generic header and is
// walked by its 16-bit length until the end-of-list HOB.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/MemoryTypes.h"

// Defines the records through which the earlier boot phase tells DXE about memory, firmware
// volumes, capsules and the boot mode. A consumer starts at the handoff record, reads each generic
// header, and casts to the specific structure only after checking HobType. It moves on by
// HobLength rather than by sizeof, since records can carry trailing data. The assertions hold each
// layout to the one the producer used, which may have been built separately.
#define EFI_HOB_TYPE_HANDOFF             0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION   0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION      0x0004
#define EFI_HOB_TYPE_FV                  0x0005
#define EFI_HOB_TYPE_CPU                 0x0006
#define EFI_HOB_TYPE_MEMORY_POOL         0x0007
#define EFI_HOB_TYPE_FV2                 0x0009
#define EFI_HOB_TYPE_LOAD_PEIM_UNUSED    0x000A
#define EFI_HOB_TYPE_UEFI_CAPSULE        0x000B
#define EFI_HOB_TYPE_FV3                 0x000C
// Marks a record whose contents are to be ignored. Its HobLength still counts, as the walk has to
// step over it.
#define EFI_HOB_TYPE_UNUSED              0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST     0xFFFF

typedef UINT32 EFI_BOOT_MODE;
// Boot modes are distinct values, not flags: 0x03 isn't a combination of 0x01 and 0x02, so compare
// for equality.
#define BOOT_WITH_FULL_CONFIGURATION                  0x00
#define BOOT_WITH_MINIMAL_CONFIGURATION               0x01
#define BOOT_ASSUMING_NO_CONFIGURATION_CHANGES        0x02
#define BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS 0x03
#define BOOT_WITH_DEFAULT_SETTINGS                    0x04
#define BOOT_ON_S4_RESUME                             0x05
#define BOOT_ON_S5_RESUME                             0x06
#define BOOT_WITH_MFG_MODE_SETTINGS                   0x07
#define BOOT_ON_S2_RESUME                             0x10
#define BOOT_ON_S3_RESUME                             0x11
#define BOOT_ON_FLASH_UPDATE                          0x12
#define BOOT_IN_RECOVERY_MODE                         0x20

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  // Counts the header as well as the body and is a multiple of 8, which keeps the next record
  // aligned. A zero length would leave a walk stuck on the same record.
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header is 8 bytes");

// The first record of the list.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  // With EfiFreeMemoryBottom it bounds the part of the memory region that was still unallocated at
  // handoff.
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12, "handoff HOB layout");
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "handoff HOB layout");

#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009

// GUID extension: the header is followed by the owner's data.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  // Identifies the format of the data, which starts at offset 24 and takes up to HobLength - 24
  // bytes. A HobLength of 40 leaves 16 bytes, which may include padding up to the 8-byte boundary.
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB header is 24 bytes");

struct EFI_HOB_FIRMWARE_VOLUME {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME) == 24, "FV HOB layout");

// Begins with the same fields as EFI_HOB_FIRMWARE_VOLUME, then adds GUIDs that tie the volume to
// the file it came from.
struct EFI_HOB_FIRMWARE_VOLUME2 {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GUID FvName;
  EFI_GUID FileName;
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME2) == 56, "FV2 HOB layout");

struct EFI_HOB_FIRMWARE_VOLUME3 {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT32 AuthenticationStatus;
  // One byte at offset 28; three bytes of padding follow, which bring FvName to offset 32. The
  // assertion below checks this.
  BOOLEAN ExtractedFv;
  EFI_GUID FvName;
  EFI_GUID FileName;
};
static_assert(OFFSET_OF(EFI_HOB_FIRMWARE_VOLUME3, FvName) == 32, "FV3 HOB layout");
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME3) == 64, "FV3 HOB layout");

// Has the same 24-byte layout as EFI_HOB_FIRMWARE_VOLUME, so only HobType tells the two apart.
struct EFI_HOB_UEFI_CAPSULE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};
static_assert(sizeof(EFI_HOB_UEFI_CAPSULE) == 24, "capsule HOB layout");

// Memory type information: the data of the GUID HOB of this name is an array
// of these records ended by Type EfiMaxMemoryType.
#define EFI_MEMORY_TYPE_INFORMATION_GUID                                                           \
  EFI_GUID_VALUE(0x4C19049F, 0x4137, 0x4DD3, 0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA)

struct EFI_MEMORY_TYPE_INFORMATION {
  UINT32 Type;
  // Counted in 4 KiB pages: 256 stands for 1 MiB.
  UINT32 NumberOfPages;
};
static_assert(sizeof(EFI_MEMORY_TYPE_INFORMATION) == 8, "memory type information entry");
