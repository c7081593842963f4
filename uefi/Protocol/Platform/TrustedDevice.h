// SPDX-License-Identifier: MIT
//
// Trusted-device services of other firmware modules: the platform data
// record, the service that starts trusted devices and names the trusted
// consoles, and the console override. None of their members takes an
// interface pointer. Each trusted-device instance is a simple text input
// ex protocol (uefi/Protocol/SimpleTextIo.h) whose SetState receives the
// stored toggle state.
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePathNode.h"
#include "uefi/Guid.h"

#define TRUSTED_DEVICE_PLATFORM_DATA_GUID                                                          \
  EFI_GUID_VALUE(0x45DE9920, 0xCD54, 0x446A, 0xA0, 0x3C, 0x22, 0xE6, 0xFB, 0xB4, 0x51, 0xE4)
#define TRUSTED_DEVICE_SERVICE_PROTOCOL_GUID                                                       \
  EFI_GUID_VALUE(0x6801ACDD, 0x0EB2, 0x48F7, 0xBE, 0xD9, 0x8F, 0xAB, 0xA3, 0x06, 0x6E, 0x9D)
#define TRUSTED_CONSOLE_OVERRIDE_PROTOCOL_GUID                                                     \
  EFI_GUID_VALUE(0x919383DE, 0xEBAC, 0x4924, 0x01, 0x94, 0x52, 0x59, 0xE0, 0x0D, 0x65, 0x7A)

// The interface of the platform data protocol is this 13-byte record.
#pragma pack(push, 1)
struct TRUSTED_DEVICE_PLATFORM_DATA {
  UINT8 Reserved0[7];
  UINT8 TrustedDeviceMode;
  UINT8 Reserved8[5];
};
#pragma pack(pop)
static_assert(sizeof(TRUSTED_DEVICE_PLATFORM_DATA) == 13 &&
                  OFFSET_OF(TRUSTED_DEVICE_PLATFORM_DATA, TrustedDeviceMode) == 7,
              "trusted-device platform data");

typedef BOOLEAN(EFIAPI *TRUSTED_DEVICE_QUERY_CONSOLES)(IN UINT8 TrustedDeviceMode);
typedef EFI_STATUS(EFIAPI *TRUSTED_DEVICE_START)(IN UINT32 RegionBase, IN UINT32 RegionLength,
                                                 IN UINT8 TrustedDeviceMode, IN UINT8 Reserved);

struct TRUSTED_DEVICE_SERVICE_PROTOCOL {
  VOID *Reserved0;
  TRUSTED_DEVICE_QUERY_CONSOLES QueryConsoles;
  TRUSTED_DEVICE_START StartTrustedDevices;
};

typedef BOOLEAN(EFIAPI *TRUSTED_CONSOLE_GET_OVERRIDE_PATH)(
    OUT EFI_DEVICE_PATH_PROTOCOL **OverridePath);
typedef BOOLEAN(EFIAPI *TRUSTED_CONSOLE_IS_OVERRIDE_ACTIVE)(VOID);

struct TRUSTED_CONSOLE_OVERRIDE_PROTOCOL {
  TRUSTED_CONSOLE_GET_OVERRIDE_PATH GetOverridePath;
  VOID *Reserved1[8];
  TRUSTED_CONSOLE_IS_OVERRIDE_ACTIVE IsOverrideActive;
};
static_assert(OFFSET_OF(TRUSTED_CONSOLE_OVERRIDE_PROTOCOL, IsOverrideActive) == 9 * 8,
              "the override test is the tenth member");
