// SPDX-License-Identifier: MIT
//
// Addressable copies of the protocol GUIDs the storage drivers open and
// install (the boot-services calls take GUID pointers).
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/SimpleFileSystem.h"

namespace hostdxe::storage {

inline constexpr EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
inline constexpr EFI_GUID BlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
inline constexpr EFI_GUID BlockIo2Guid = EFI_BLOCK_IO2_PROTOCOL_GUID;
inline constexpr EFI_GUID SimpleFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;

} // namespace hostdxe::storage
