// SPDX-License-Identifier: MIT
//
// Connecting consoles and other devices named by (multi-instance) device
// paths, and the console-ready markers.
#pragma once

#include "uefi/Uefi.h"

#define CONSOLE_OUT_READY_MARKER_GUID                                                              \
  EFI_GUID_VALUE(0xEF9A3971, 0xC1A0, 0x4A93, 0xBD, 0x40, 0x5A, 0xA1, 0x65, 0xF2, 0xDC, 0x3A)
#define CONSOLE_IN_READY_MARKER_GUID                                                               \
  EFI_GUID_VALUE(0x2DF1E051, 0x906D, 0x4EFF, 0x86, 0x9D, 0x24, 0xE6, 0x53, 0x78, 0xFB, 0x9E)

// Connects every instance of Path as far as the drivers go; nothing for NULL.
// An instance that cannot be resolved further stops only that instance.
VOID ConnectDevicePathFully(IN EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL);

// Reads the EFI_GLOBAL_VARIABLE device path Name and connects it; nothing when
// the variable is missing or the path is malformed.
VOID ConnectConsoleVariable(IN const CHAR16 *Name);

// Installs the marker protocol Guid (NULL interface, on the driver's image
// handle) unless it is installed already; with a VariableName, only when that
// EFI_GLOBAL_VARIABLE exists.
VOID InstallMarker(IN const CHAR16 *VariableName OPTIONAL, IN const EFI_GUID *Guid);
