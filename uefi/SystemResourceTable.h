// SPDX-License-Identifier: MIT
//
// The EFI System Resource Table (ESRT): a configuration table listing the
// firmware resources that can be updated through UpdateCapsule, one entry
// per resource. An entry's FwClass is the CapsuleGuid a capsule updating
// that resource carries; for a resource behind a firmware management
// instance it is the image type of the instance's descriptor. The table
// lies in boot-services data.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

#define EFI_SYSTEM_RESOURCE_TABLE_GUID                                                             \
  EFI_GUID_VALUE(0xB122A263, 0x3661, 0x4F68, 0x99, 0x29, 0x78, 0xF8, 0xB0, 0xD6, 0x21, 0x80)

#define EFI_SYSTEM_RESOURCE_TABLE_FIRMWARE_RESOURCE_VERSION 1

// FwType.
#define ESRT_FW_TYPE_UNKNOWN        0x00000000U
#define ESRT_FW_TYPE_SYSTEMFIRMWARE 0x00000001U
#define ESRT_FW_TYPE_DEVICEFIRMWARE 0x00000002U
#define ESRT_FW_TYPE_UEFIDRIVER     0x00000003U

// LastAttemptStatus, here and in a firmware image descriptor.
#define LAST_ATTEMPT_STATUS_SUCCESS                        0x00000000U
#define LAST_ATTEMPT_STATUS_ERROR_UNSUCCESSFUL             0x00000001U
#define LAST_ATTEMPT_STATUS_ERROR_INSUFFICIENT_RESOURCES   0x00000002U
#define LAST_ATTEMPT_STATUS_ERROR_INCORRECT_VERSION        0x00000003U
#define LAST_ATTEMPT_STATUS_ERROR_INVALID_FORMAT           0x00000004U
#define LAST_ATTEMPT_STATUS_ERROR_AUTH_ERROR               0x00000005U
#define LAST_ATTEMPT_STATUS_ERROR_PWR_EVT_AC               0x00000006U
#define LAST_ATTEMPT_STATUS_ERROR_PWR_EVT_BATT             0x00000007U
#define LAST_ATTEMPT_STATUS_ERROR_UNSATISFIED_DEPENDENCIES 0x00000008U

struct EFI_SYSTEM_RESOURCE_ENTRY {
  EFI_GUID FwClass;
  UINT32 FwType;
  UINT32 FwVersion;
  UINT32 LowestSupportedFwVersion;
  UINT32 CapsuleFlags;
  UINT32 LastAttemptVersion;
  UINT32 LastAttemptStatus;
};
static_assert(sizeof(EFI_SYSTEM_RESOURCE_ENTRY) == 40, "system resource entry");

// The table: this header, then FwResourceCount entries (room for
// FwResourceCountMax).
struct EFI_SYSTEM_RESOURCE_TABLE {
  UINT32 FwResourceCount;
  UINT32 FwResourceCountMax;
  UINT64 FwResourceVersion;
  // EFI_SYSTEM_RESOURCE_ENTRY Entries[];
};
static_assert(sizeof(EFI_SYSTEM_RESOURCE_TABLE) == 16, "system resource table");
