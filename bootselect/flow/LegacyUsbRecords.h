// SPDX-License-Identifier: MIT
//
// The USB host controller records slot 12 keeps for the legacy USB support
// of the compatibility support module: one table of xHCI and one of EHCI
// controllers, each 400 bytes of 16-byte records, cleared and filled again
// on every boot before the legacy-USB-ready event group is signalled.
#pragma once

#include "uefi/Uefi.h"

#pragma pack(push, 1)
struct LEGACY_USB_CONTROLLER_RECORD {
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
  UINT8 ProgrammingInterface;
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT32 Segment;
  // The first register of the controller's capability block (BAR 0, offset
  // 0: the capability length and interface version); 0 when it cannot be
  // read.
  UINT32 CapabilityData;
};
#pragma pack(pop)
static_assert(sizeof(LEGACY_USB_CONTROLLER_RECORD) == 16, "a controller record is 16 bytes");

#define LEGACY_USB_RECORD_TABLE_SIZE 400U
#define LEGACY_USB_RECORDS_PER_TABLE                                                               \
  (LEGACY_USB_RECORD_TABLE_SIZE / sizeof(LEGACY_USB_CONTROLLER_RECORD))

struct LEGACY_USB_CONTROLLER_TABLE {
  LEGACY_USB_CONTROLLER_RECORD Records[LEGACY_USB_RECORDS_PER_TABLE];
};
static_assert(sizeof(LEGACY_USB_CONTROLLER_TABLE) == LEGACY_USB_RECORD_TABLE_SIZE,
              "a record table is 400 bytes");

// The two tables and how many records each holds; controllers past the
// table's room are not recorded.
extern LEGACY_USB_CONTROLLER_TABLE mXhciControllerRecords;
extern LEGACY_USB_CONTROLLER_TABLE mEhciControllerRecords;
extern UINTN mXhciControllerCount;
extern UINTN mEhciControllerCount;
