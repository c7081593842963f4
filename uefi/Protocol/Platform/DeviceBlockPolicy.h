// SPDX-License-Identifier: MIT
//
// The device-blocking policy protocol: whether images from a device path
// may run. BootSelect publishes it; ImageVerify asks GetDeviceBlockState
// for every image and refuses the image when the state is blocked.
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePathNode.h"
#include "uefi/Guid.h"

#define DEVICE_BLOCK_POLICY_PROTOCOL_GUID                                                          \
  EFI_GUID_VALUE(0x38D65EC3, 0x8F39, 0x4660, 0xB8, 0xA6, 0xF3, 0x6A, 0xA3, 0x92, 0x54, 0x75)

// Device classes of SetClassBlockDefault: PCI network controllers use
// EFI_BOOT_MANAGER_POLICY_NETWORK_GUID, option-ROM images of add-in cards
// this one.
#define DEVICE_BLOCK_CLASS_OPTION_ROM_GUID                                                         \
  EFI_GUID_VALUE(0x2F7CA0DA, 0x09CE, 0x44A8, 0x84, 0xC9, 0xBB, 0x02, 0x29, 0x8B, 0x55, 0xB8)

#define DEVICE_BLOCK_POLICY_PROTOCOL_REVISION 0x00010000ULL

// Block states; only these two exist.
#define DEVICE_BLOCK_STATE_ALLOWED 0
#define DEVICE_BLOCK_STATE_BLOCKED 1

struct DEVICE_BLOCK_POLICY_PROTOCOL;

typedef EFI_STATUS(EFIAPI *DEVICE_BLOCK_POLICY_GET_DEVICE_BLOCK_STATE)(
    IN DEVICE_BLOCK_POLICY_PROTOCOL *This, IN EFI_DEVICE_PATH_PROTOCOL *DevicePath,
    OUT INT32 *State);
typedef EFI_STATUS(EFIAPI *DEVICE_BLOCK_POLICY_SET_DEVICE_BLOCK_STATE)(
    IN DEVICE_BLOCK_POLICY_PROTOCOL *This, IN EFI_DEVICE_PATH_PROTOCOL *DevicePath, IN INT32 State);
typedef EFI_STATUS(EFIAPI *DEVICE_BLOCK_POLICY_SET_CLASS_BLOCK_DEFAULT)(
    IN DEVICE_BLOCK_POLICY_PROTOCOL *This, IN const EFI_GUID *ClassGuid, IN INT32 State);

struct DEVICE_BLOCK_POLICY_PROTOCOL {
  UINT64 Revision;
  DEVICE_BLOCK_POLICY_GET_DEVICE_BLOCK_STATE GetDeviceBlockState;
  DEVICE_BLOCK_POLICY_SET_DEVICE_BLOCK_STATE SetDeviceBlockState;
  DEVICE_BLOCK_POLICY_SET_CLASS_BLOCK_DEFAULT SetClassBlockDefault;
};
static_assert(OFFSET_OF(DEVICE_BLOCK_POLICY_PROTOCOL, GetDeviceBlockState) == 8,
              "the state query is the second member");
