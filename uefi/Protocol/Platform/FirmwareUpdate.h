// SPDX-License-Identifier: MIT
//
// Services the firmware-update steps use: the platform control service,
// the platform boot notification, the BIOS Guard service (its execution and
// certificate areas), and the SMM message the BIOS Guard update handler
// takes.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

#define PLATFORM_CONTROL_SERVICE_PROTOCOL_GUID                                                     \
  EFI_GUID_VALUE(0x8E008510, 0x9BB1, 0x457D, 0x9F, 0x70, 0x89, 0x7A, 0xBA, 0x86, 0x5D, 0xB9)
#define PLATFORM_BOOT_NOTIFICATION_PROTOCOL_GUID                                                   \
  EFI_GUID_VALUE(0x93598EAC, 0xC62B, 0x4DBB, 0x96, 0x76, 0xE0, 0x5E, 0x8C, 0xC3, 0x84, 0x44)
#define BIOS_GUARD_SERVICE_PROTOCOL_GUID                                                           \
  EFI_GUID_VALUE(0x07B7913F, 0x041E, 0x4EEC, 0x93, 0xEF, 0xBD, 0xDA, 0x0D, 0xD2, 0xD1, 0xEC)
// HeaderGuid of the SMM message to the BIOS Guard update handler.
#define BIOS_GUARD_UPDATE_HANDLER_GUID                                                             \
  EFI_GUID_VALUE(0x98643255, 0x49B4, 0x4C9F, 0x93, 0x38, 0xE4, 0x8D, 0xFB, 0xB4, 0x1B, 0x81)
// ImageTypeId of the firmware-management instance that updates the BIOS.
#define BIOS_GUARD_IMAGE_TYPE_GUID                                                                 \
  EFI_GUID_VALUE(0x4E9C26C4, 0x19CD, 0x4EB5, 0x8D, 0xCD, 0x12, 0x3C, 0xBC, 0x9C, 0x40, 0xB3)

// The fourteenth member: three integer arguments, no interface pointer.
typedef EFI_STATUS(EFIAPI *PLATFORM_CONTROL_CALL)(IN UINTN Argument0, IN UINTN Argument1,
                                                  IN UINTN Argument2);

struct PLATFORM_CONTROL_SERVICE_PROTOCOL {
  VOID *Reserved[13];
  PLATFORM_CONTROL_CALL Control;
};
static_assert(OFFSET_OF(PLATFORM_CONTROL_SERVICE_PROTOCOL, Control) == 13 * 8,
              "the control call is the fourteenth member");

// The second member, called without arguments.
typedef VOID(EFIAPI *PLATFORM_BOOT_NOTIFY)(VOID);

struct PLATFORM_BOOT_NOTIFICATION_PROTOCOL {
  VOID *Reserved;
  PLATFORM_BOOT_NOTIFY Notify;
};

// The BIOS Guard service's first field points to this record. The
// execution area starts at AreaBase; the certificate area lies
// BIOS_GUARD_CERTIFICATE_AREA_OFFSET_FROM_END below the end of the area.
#pragma pack(push, 1)
struct BIOS_GUARD_AREA {
  UINT64 AreaBase;
  UINT8 AreaSizeMiB;
  UINT16 TriggerPort;
};
#pragma pack(pop)
static_assert(OFFSET_OF(BIOS_GUARD_AREA, AreaSizeMiB) == 8 &&
                  OFFSET_OF(BIOS_GUARD_AREA, TriggerPort) == 9,
              "BIOS Guard area record");
#define BIOS_GUARD_CERTIFICATE_AREA_OFFSET_FROM_END 0x28000

struct BIOS_GUARD_SERVICE_PROTOCOL {
  BIOS_GUARD_AREA *Area;
};

// The message to the BIOS Guard update handler, in the SMM communication
// format (HeaderGuid, MessageLength, then the body).
#define BIOS_GUARD_FUNCTION_VALIDATE     0
#define BIOS_GUARD_FUNCTION_STORE_CHUNK  1
#define BIOS_GUARD_MESSAGE_LENGTH        0x30
#define BIOS_GUARD_MAX_CHUNK_SIZE        0x10000
#define BIOS_GUARD_RETURN_STATUS_PENDING 0xA000000000000002ULL

struct BIOS_GUARD_UPDATE_MESSAGE {
  EFI_GUID HeaderGuid;
  UINT64 MessageLength;
  UINT64 Function;
  UINT64 ReturnStatus;
  UINT64 DataAddress;
  UINT64 Offset;
  UINT64 ChunkSize;
  UINT64 Reserved;
  UINT8 Data[BIOS_GUARD_MAX_CHUNK_SIZE];
};
static_assert(OFFSET_OF(BIOS_GUARD_UPDATE_MESSAGE, MessageLength) == 0x10 &&
                  OFFSET_OF(BIOS_GUARD_UPDATE_MESSAGE, ReturnStatus) == 0x20 &&
                  OFFSET_OF(BIOS_GUARD_UPDATE_MESSAGE, ChunkSize) == 0x38 &&
                  OFFSET_OF(BIOS_GUARD_UPDATE_MESSAGE, Data) == 0x48 &&
                  sizeof(BIOS_GUARD_UPDATE_MESSAGE) == 0x10048,
              "BIOS Guard update message");
