// SPDX-License-Identifier: MIT
//
// The legacy USB support module's state: its interface's first member
// points to a record whose byte 1 gives the legacy USB support mode and
// whose byte 47 the USB device state that fast boot saves and restores.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"

#define LEGACY_USB_STATE_PROTOCOL_GUID                                                             \
  EFI_GUID_VALUE(0x5859CB76, 0x6BEF, 0x468A, 0xBE, 0x2D, 0xB3, 0xDD, 0x1A, 0x27, 0xF0, 0x12)

#pragma pack(push, 1)
struct LEGACY_USB_STATE_RECORD {
  UINT8 Reserved0;
  UINT8 LegacyUsbMode;
  UINT8 Reserved2[45];
  UINT8 UsbDeviceState;
};
#pragma pack(pop)
static_assert(OFFSET_OF(LEGACY_USB_STATE_RECORD, LegacyUsbMode) == 1 &&
                  OFFSET_OF(LEGACY_USB_STATE_RECORD, UsbDeviceState) == 47,
              "legacy USB state record");

struct LEGACY_USB_STATE_PROTOCOL {
  LEGACY_USB_STATE_RECORD *State;
};

// The platform's own legacy USB routine, which slot 12 runs after recording
// the controllers when the legacy USB state asks for it (a non-zero
// LegacyUsbMode: legacy USB support is on).
#define LEGACY_USB_PLATFORM_ROUTINE_PROTOCOL_GUID                                                  \
  EFI_GUID_VALUE(0xA576D7F3, 0x7078, 0x480F, 0x94, 0x8D, 0x0C, 0x27, 0x9D, 0xAF, 0x7E, 0x37)

struct LEGACY_USB_PLATFORM_ROUTINE_PROTOCOL {
  EFI_STATUS(EFIAPI *Run)(VOID);
};
