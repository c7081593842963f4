// SPDX-License-Identifier: MIT
//
// EFI_BOOT_MANAGER_POLICY_PROTOCOL: lets an application ask the boot manager
// to connect a device path or a whole class of devices.
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePathNode.h"
#include "uefi/Guid.h"

// A caller locates this interface by its GUID and requests connection in one of two ways: by a
// specific device path, or by a class GUID that leaves the choice of devices to the boot manager.
// Both calls report their outcome as a status.
#define EFI_BOOT_MANAGER_POLICY_PROTOCOL_GUID                                                      \
  EFI_GUID_VALUE(0xFEDF8E0C, 0xE147, 0x11E3, 0x99, 0x03, 0xB8, 0xE8, 0x56, 0x2C, 0xBA, 0xFA)

#define EFI_BOOT_MANAGER_POLICY_PROTOCOL_REVISION 0x00010000ULL

// Device classes for ConnectDeviceClass.
#define EFI_BOOT_MANAGER_POLICY_CONSOLE_GUID                                                       \
  EFI_GUID_VALUE(0xCAB0E94C, 0xE15F, 0x11E3, 0x91, 0x8D, 0xB8, 0xE8, 0x56, 0x2C, 0xBA, 0xFA)
#define EFI_BOOT_MANAGER_POLICY_NETWORK_GUID                                                       \
  EFI_GUID_VALUE(0xD04159DC, 0xE15F, 0x11E3, 0xB2, 0x61, 0xB8, 0xE8, 0x56, 0x2C, 0xBA, 0xFA)
#define EFI_BOOT_MANAGER_POLICY_CONNECT_ALL_GUID                                                   \
  EFI_GUID_VALUE(0x113B2126, 0xFC8A, 0x11E3, 0xBD, 0x6C, 0xB8, 0xE8, 0x56, 0x2C, 0xBA, 0xFA)

struct EFI_BOOT_MANAGER_POLICY_PROTOCOL;

// With Recursive TRUE, connection continues to the controllers below the end of the path; with
// FALSE it stops at the path itself.
typedef EFI_STATUS(EFIAPI *EFI_BOOT_MANAGER_POLICY_CONNECT_DEVICE_PATH)(
    IN EFI_BOOT_MANAGER_POLICY_PROTOCOL *This, IN EFI_DEVICE_PATH_PROTOCOL *DevicePathToConnect,
    IN BOOLEAN Recursive);
// Class is compared by GUID value, so an unsupported class is reported through the status.
typedef EFI_STATUS(EFIAPI *EFI_BOOT_MANAGER_POLICY_CONNECT_DEVICE_CLASS)(
    IN EFI_BOOT_MANAGER_POLICY_PROTOCOL *This, IN EFI_GUID *Class);

struct EFI_BOOT_MANAGER_POLICY_PROTOCOL {
  UINT64 Revision;
  EFI_BOOT_MANAGER_POLICY_CONNECT_DEVICE_PATH ConnectDevicePath;
  EFI_BOOT_MANAGER_POLICY_CONNECT_DEVICE_CLASS ConnectDeviceClass;
};
