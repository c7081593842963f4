// SPDX-License-Identifier: MIT
//
// Connecting consoles and other devices named by (multi-instance) device
// paths, and the console-ready markers.
#pragma once

#include "uefi/Protocol/Platform/Signals.h"
#include "uefi/Uefi.h"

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
