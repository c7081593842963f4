// SPDX-License-Identifier: MIT
//
// The generic device path node header. Every node starts with it; the node
// layouts by type live in uefi/DevicePath.h.
#pragma once

#include "uefi/Base.h"

#pragma pack(push, 1)
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2]; // little-endian; covers the header
};
#pragma pack(pop)
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path header is 4 bytes");

#define END_DEVICE_PATH_TYPE             0x7F
#define END_ENTIRE_DEVICE_PATH_SUBTYPE   0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01
#define END_DEVICE_PATH_LENGTH           4
