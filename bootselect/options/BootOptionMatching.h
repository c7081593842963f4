// SPDX-License-Identifier: MIT
//
// The matchers that decide whether a boot option stands for a discovered
// device, and the path helpers the loader options share with them.
#pragma once

#include "bootselect/options/BootOptionList.h"
#include "uefi/DevicePath.h"
#include "uefi/Uefi.h"

// A matcher gets one device path instance (a path of its own, closed by an
// end node) and the device; TRUE when the instance stands for the device.
typedef BOOLEAN (*BOOT_OPTION_MATCHER)(IN const EFI_DEVICE_PATH_PROTOCOL *Instance,
                                       IN const BOOT_DEVICE *Device);

// TRUE when one of the matchers recognises Instance as Device.
BOOLEAN MatchInstance(IN const EFI_DEVICE_PATH_PROTOCOL *Instance, IN const BOOT_DEVICE *Device);

// TRUE when every instance of the device paths Option is matched on (the
// first only, or all for a firmware-made option) matches Device.
BOOLEAN OptionMatchesDevice(IN const BOOT_OPTION *Option, IN const BOOT_DEVICE *Device);

// The size of the device path at Path (its end node included, counted as 4
// bytes whatever its Length says) when it ends inside Limit bytes and every
// node before the end is at least a header long, else 0.
UINTN BoundedDevicePathSize(IN const EFI_DEVICE_PATH_PROTOCOL *Path, IN UINTN Limit);

// TRUE when both hard-drive nodes name the same partition: number, signature
// type and signature.
BOOLEAN IsSamePartitionNode(IN const HARDDRIVE_DEVICE_PATH *A, IN const HARDDRIVE_DEVICE_PATH *B);

// TRUE when Path holds no file path node, or its first file opens on Handle.
BOOLEAN FileOfPathExists(IN const EFI_DEVICE_PATH_PROTOCOL *Path, IN EFI_HANDLE Handle);
