// SPDX-License-Identifier: MIT
//
// Trusted consoles and devices: the routines that connect the console
// instances under the platform's trusted input and output controllers, and
// the state the trusted-device set-up keeps for the boot flow steps.
#pragma once

#include "uefi/Protocol/Platform/TrustedDevice.h"
#include "uefi/Uefi.h"

// Trusted devices are enabled (set when the trusted-device service accepts
// the flash region).
#define PCD_TRUSTED_DEVICES_ENABLED 0x250

// The flash region the trusted-device service may rely on (build settings).
#define TRUSTED_DEVICE_REGION_BASE   0xFF0B2000U
#define TRUSTED_DEVICE_REGION_LENGTH 0x5A9000U

// Console kinds of IsTrustedConsolePath.
#define TRUSTED_CONSOLE_INPUT  0
#define TRUSTED_CONSOLE_OUTPUT 1

// The platform data record as copied at driver start; zero until then.
extern TRUSTED_DEVICE_PLATFORM_DATA mTrustedDevicePlatformData;

// Phase 4 of the graphics and console policy: starts the trusted-device
// service and connects the trusted consoles when it asks for them.
VOID RunTrustedDevicePhase(VOID);

// Connects the trusted ConIn and ConOut instances; TRUE when both a trusted
// input and a trusted output instance were found (connection errors do not
// count).
BOOLEAN ConnectTrustedConsoles(VOID);

// Whether Instance (one well-formed instance) lies under the trusted
// controller of Kind (TRUSTED_CONSOLE_INPUT or _OUTPUT), or is the override
// service's path; any other Kind and NULL are never trusted.
BOOLEAN IsTrustedConsolePath(IN UINTN Kind, IN const EFI_DEVICE_PATH_PROTOCOL *Instance OPTIONAL);

// Connects a USB class or USB WWID short-form path through every USB host
// controller.
//   EFI_SUCCESS            at least one controller connected it.
//   EFI_NOT_FOUND          none did.
//   EFI_INVALID_PARAMETER  Instance is not a USB short-form path.
EFI_STATUS ConnectUsbShortForm(IN EFI_DEVICE_PATH_PROTOCOL *Instance);

// Connects Path from its root down, one controller at a time, and reports the
// last handle reached in *Handle (when given).
//   EFI_SUCCESS            the whole path was reached.
//   EFI_INVALID_PARAMETER  Path is NULL.
//   EFI_NOT_FOUND          the path stopped growing (above TPL_APPLICATION).
//   other                  LocateDevicePath's, Dispatch's or ConnectController's error.
EFI_STATUS ConnectDevicePathToHandle(IN EFI_DEVICE_PATH_PROTOCOL *Path,
                                     OUT EFI_HANDLE *Handle OPTIONAL);

// The LocateHandleBuffer wrapper of slots 37 to 39: lists of trusted-device
// instances come back with their first and last handle exchanged.
EFI_STATUS EFIAPI FilteredLocateHandleBuffer(IN EFI_LOCATE_SEARCH_TYPE SearchType,
                                             IN const EFI_GUID *Protocol OPTIONAL,
                                             IN VOID *SearchKey OPTIONAL, OUT UINTN *NoHandles,
                                             OUT EFI_HANDLE **Buffer);
