// SPDX-License-Identifier: MIT
//
// Protocols that BootSelect publishes for the rest of the platform, besides
// the PI BDS protocol: the device-blocking policy and the boot-reset request;
// and the step hook it calls before every boot flow step.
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

#define BOOT_RESET_REQUEST_PROTOCOL_GUID                                                           \
  EFI_GUID_VALUE(0x83CA92CC, 0xE4C7, 0x4B2F, 0xB6, 0x45, 0xF3, 0x70, 0xD7, 0xE5, 0x27, 0x41)
#define BOOT_RESET_REQUEST_REVISION 1

struct BOOT_RESET_REQUEST_PROTOCOL;

// Asks for a cold reset before the boot proceeds; the argument is not used.
typedef EFI_STATUS(EFIAPI *BOOT_RESET_REQUEST)(IN BOOT_RESET_REQUEST_PROTOCOL *This,
                                               IN UINTN Reserved);

struct BOOT_RESET_REQUEST_PROTOCOL {
  UINT64 Revision;
  BOOT_RESET_REQUEST RequestBootReset;
};

// The step hook of another platform module: called before every boot flow
// step with its own interface as the only argument.
#define BOOT_FLOW_STEP_HOOK_PROTOCOL_GUID                                                          \
  EFI_GUID_VALUE(0xC7A047A8, 0x82B1, 0x48DB, 0x8E, 0x6A, 0x7B, 0x27, 0xCC, 0x7C, 0x56, 0x1F)

struct BOOT_FLOW_STEP_HOOK_PROTOCOL;
typedef VOID(EFIAPI *BOOT_FLOW_STEP_HOOK)(IN BOOT_FLOW_STEP_HOOK_PROTOCOL *This);

struct BOOT_FLOW_STEP_HOOK_PROTOCOL {
  BOOT_FLOW_STEP_HOOK BeforeStep;
};
