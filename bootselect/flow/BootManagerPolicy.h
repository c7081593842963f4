// SPDX-License-Identifier: MIT
//
// EFI_BOOT_MANAGER_POLICY_PROTOCOL: lets applications ask the boot manager to
// connect a device path or a class of devices.
#pragma once

#include "uefi/Protocol/BootManagerPolicy.h"
#include "uefi/Uefi.h"

// Installs the protocol on a new handle (slot 79).
VOID InstallBootManagerPolicy(VOID);

// Connects DevicePath level by level, then the device it names (Recursive as
// given); NULL connects everything.
//   EFI_UNSUPPORTED  the caller runs above TPL_APPLICATION.
//   EFI_NOT_FOUND    a level makes no progress.
//   otherwise the status of the failing lookup or connection, or of the last
//   connection.
EFI_STATUS EFIAPI ConnectDevicePath(IN EFI_BOOT_MANAGER_POLICY_PROTOCOL *This,
                                    IN EFI_DEVICE_PATH_PROTOCOL *DevicePath, IN BOOLEAN Recursive);

// Connects the consoles, the network controllers or everything.
//   EFI_UNSUPPORTED  the caller runs above TPL_APPLICATION.
//   EFI_NOT_FOUND    an unknown class, or no network controller connected.
EFI_STATUS EFIAPI ConnectDeviceClass(IN EFI_BOOT_MANAGER_POLICY_PROTOCOL *This, IN EFI_GUID *Class);
