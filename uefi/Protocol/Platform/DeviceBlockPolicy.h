// SPDX-License-Identifier: MIT
//
// The device-blocking policy protocol: whether images from a device path
// may run. BootSelect publishes it; ImageVerify asks GetDeviceBlockState
// for every image and refuses the image when the state is blocked.
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePathNode.h"
#include "uefi/Guid.h"

#define DEVICE_BLOCKING_POLICY_PROTOCOL_GUID                                                       \
  EFI_GUID_VALUE(0x38D65EC3, 0x8F39, 0x4660, 0xB8, 0xA6, 0xF3, 0x6A, 0xA3, 0x92, 0x54, 0x75)
#define DEVICE_BLOCKING_POLICY_REVISION 0x10000

// Class GUID of images from the option ROM of an add-in PCI card; the
// network class is EFI_BOOT_MANAGER_POLICY_NETWORK_GUID.
#define DEVICE_BLOCKING_OPTION_ROM_CLASS_GUID                                                      \
  EFI_GUID_VALUE(0x2F7CA0DA, 0x09CE, 0x44A8, 0x84, 0xC9, 0xBB, 0x02, 0x29, 0x8B, 0x55, 0xB8)

// Block states: only these two are stored.
#define DEVICE_BLOCK_STATE_ALLOWED 0
#define DEVICE_BLOCK_STATE_BLOCKED 1

struct DEVICE_BLOCKING_POLICY_PROTOCOL;

typedef EFI_STATUS(EFIAPI *DEVICE_BLOCKING_GET_STATE)(IN DEVICE_BLOCKING_POLICY_PROTOCOL *This,
                                                      IN EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                      OUT INT32 *State);
typedef EFI_STATUS(EFIAPI *DEVICE_BLOCKING_SET_STATE)(IN DEVICE_BLOCKING_POLICY_PROTOCOL *This,
                                                      IN EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                      IN INT32 State);
typedef EFI_STATUS(EFIAPI *DEVICE_BLOCKING_SET_CLASS_DEFAULT)(
    IN DEVICE_BLOCKING_POLICY_PROTOCOL *This, IN const EFI_GUID *ClassGuid, IN INT32 State);

struct DEVICE_BLOCKING_POLICY_PROTOCOL {
  UINT64 Revision;
  DEVICE_BLOCKING_GET_STATE GetDeviceBlockState;
  DEVICE_BLOCKING_SET_STATE SetDeviceBlockState;
  DEVICE_BLOCKING_SET_CLASS_DEFAULT SetClassBlockDefault;
};
static_assert(OFFSET_OF(DEVICE_BLOCKING_POLICY_PROTOCOL, GetDeviceBlockState) == 8,
              "the state query is the second member");
