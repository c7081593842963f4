// SPDX-License-Identifier: MIT
//
// Services of other firmware modules that single boot-flow steps call when
// they are installed. Only the member each step calls is given; the rest of
// each interface is the producer's.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

// End of DXE: the first function, called with (interface, 0) before the
// end-of-DXE group is signalled.
#define END_OF_DXE_HOOK_PROTOCOL_GUID                                                              \
  EFI_GUID_VALUE(0x125F2DE1, 0xFB85, 0x440C, 0xA5, 0x4C, 0x4D, 0x99, 0x35, 0x8A, 0x8D, 0x38)
// Capsule data cleared: the first function, called with (interface, 0).
#define CAPSULE_DATA_HOOK_PROTOCOL_GUID                                                            \
  EFI_GUID_VALUE(0xEFE61723, 0xF2EE, 0x4B99, 0x8E, 0xE7, 0x57, 0x2E, 0x34, 0xA3, 0xE4, 0x29)
// Just before the boot: the first function, called without arguments.
#define PRE_BOOT_HOOK_PROTOCOL_GUID                                                                \
  EFI_GUID_VALUE(0xA340C064, 0x723C, 0x4A9C, 0xA4, 0xDD, 0xD5, 0xB4, 0x7A, 0x26, 0xFB, 0xB0)

struct PLATFORM_NOTIFY_HOOK_PROTOCOL;

typedef EFI_STATUS(EFIAPI *PLATFORM_NOTIFY_HOOK)(IN PLATFORM_NOTIFY_HOOK_PROTOCOL *This,
                                                 IN UINTN Reserved);
typedef EFI_STATUS(EFIAPI *PLATFORM_PLAIN_HOOK)(VOID);

// The shape of END_OF_DXE_HOOK and CAPSULE_DATA_HOOK.
struct PLATFORM_NOTIFY_HOOK_PROTOCOL {
  PLATFORM_NOTIFY_HOOK Notify;
};

// The shape of PRE_BOOT_HOOK.
struct PLATFORM_PLAIN_HOOK_PROTOCOL {
  PLATFORM_PLAIN_HOOK Run;
};
