// SPDX-License-Identifier: MIT
//
// The legacy USB support module's state: its interface's first member
// points to a record whose byte 1 gives the legacy USB support mode and
// whose byte 47 the USB device state that fast boot saves and restores.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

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
