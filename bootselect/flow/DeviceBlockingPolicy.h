// SPDX-License-Identifier: MIT
//
// The device-blocking policy: whether images (and connections) coming from a
// device may be used. Other modules set it per device path or per device
// class; ImageVerify asks it for every image it checks.
#pragma once

#include "uefi/Protocol/Platform/BootSelectProtocols.h"
#include "uefi/Uefi.h"

// The published instance, installed at driver entry and never uninstalled.
extern DEVICE_BLOCKING_POLICY_PROTOCOL gDeviceBlockingPolicy;

// State of DevicePath: its own entry's state when there is one, otherwise the
// class default that applies to it (0 when none does).
// EFI_INVALID_PARAMETER: State or DevicePath NULL, or a path with unknown
// node types or bad node lengths. Otherwise EFI_SUCCESS.
EFI_STATUS EFIAPI GetDeviceBlockState(IN DEVICE_BLOCKING_POLICY_PROTOCOL *This,
                                      IN EFI_DEVICE_PATH_PROTOCOL *DevicePath, OUT INT32 *State);

// Stores State (0 or 1) for DevicePath; 0 removes the device's entry.
// EFI_INVALID_PARAMETER: DevicePath NULL or malformed, or State not 0 or 1.
// EFI_OUT_OF_RESOURCES: the entry or its path copy cannot be allocated.
EFI_STATUS EFIAPI SetDeviceBlockState(IN DEVICE_BLOCKING_POLICY_PROTOCOL *This,
                                      IN EFI_DEVICE_PATH_PROTOCOL *DevicePath, IN INT32 State);

// Sets the default of the network or the add-in option-ROM class.
// EFI_INVALID_PARAMETER: State not 0 or 1. EFI_UNSUPPORTED: another class.
EFI_STATUS EFIAPI SetClassBlockDefault(IN DEVICE_BLOCKING_POLICY_PROTOCOL *This,
                                       IN const EFI_GUID *ClassGuid, IN INT32 State);
