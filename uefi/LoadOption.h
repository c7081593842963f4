// SPDX-License-Identifier: MIT
//
// EFI_LOAD_OPTION: the layout of Boot####, Driver#### and SysPrep####.
// A packed header (Attributes, FilePathListLength) is followed by a
// zero-terminated UCS-2 Description, the FilePathList and optional data.
#pragma once

#include "uefi/Base.h"

#pragma pack(push, 1)
struct EFI_LOAD_OPTION_HEADER {
  UINT32 Attributes;
  UINT16 FilePathListLength;
  // CHAR16 Description[];
  // EFI_DEVICE_PATH_PROTOCOL FilePathList[];
  // UINT8 OptionalData[];
};
#pragma pack(pop)
static_assert(sizeof(EFI_LOAD_OPTION_HEADER) == 6, "load option header is 6 bytes");
static_assert(OFFSET_OF(EFI_LOAD_OPTION_HEADER, FilePathListLength) == 4, "load option layout");

#define LOAD_OPTION_ACTIVE          0x00000001U
#define LOAD_OPTION_FORCE_RECONNECT 0x00000002U
#define LOAD_OPTION_HIDDEN          0x00000008U
#define LOAD_OPTION_CATEGORY        0x00001F00U
#define LOAD_OPTION_CATEGORY_BOOT   0x00000000U
#define LOAD_OPTION_CATEGORY_APP    0x00000100U

// Boot option support bits (BootOptionSupport).
#define EFI_BOOT_OPTION_SUPPORT_KEY     0x00000001U
#define EFI_BOOT_OPTION_SUPPORT_APP     0x00000002U
#define EFI_BOOT_OPTION_SUPPORT_SYSPREP 0x00000010U
#define EFI_BOOT_OPTION_SUPPORT_COUNT   0x00000300U

// OsIndications bits.
#define EFI_OS_INDICATIONS_BOOT_TO_FW_UI                   0x0000000000000001ULL
#define EFI_OS_INDICATIONS_TIMESTAMP_REVOCATION            0x0000000000000002ULL
#define EFI_OS_INDICATIONS_FILE_CAPSULE_DELIVERY_SUPPORTED 0x0000000000000004ULL
#define EFI_OS_INDICATIONS_FMP_CAPSULE_SUPPORTED           0x0000000000000008ULL
#define EFI_OS_INDICATIONS_CAPSULE_RESULT_VAR_SUPPORTED    0x0000000000000010ULL
#define EFI_OS_INDICATIONS_START_OS_RECOVERY               0x0000000000000020ULL
#define EFI_OS_INDICATIONS_START_PLATFORM_RECOVERY         0x0000000000000040ULL
