// SPDX-License-Identifier: MIT
//
// Finds the bytes of an image named by a device path, the way LoadImage
// does: a firmware-volume file's PE32 (or TE) section through
// EFI_FIRMWARE_VOLUME2_PROTOCOL, a file of EFI_SIMPLE_FILE_SYSTEM_PROTOCOL,
// or EFI_LOAD_FILE2_PROTOCOL (driver loads only) and EFI_LOAD_FILE_PROTOCOL.
// Sizes reported by those protocols are outside input and are capped.
#pragma once

#include <cstdint>
#include <vector>

#include "uefi/Uefi.h"

namespace hostdxe {

struct ImageFile {
  std::vector<std::uint8_t> Bytes;
  EFI_HANDLE DeviceHandle = nullptr;
  // The part of the path below DeviceHandle (with its end node); empty when
  // the image has no path.
  std::vector<std::uint8_t> FilePath;
  bool FromFirmwareVolume = false;
  UINT32 AuthenticationStatus = 0;
};

// Largest file the reader takes from a protocol.
inline constexpr std::uint64_t MaxImageFileSize = 256ull << 20;

// Reads the image at DevicePath.
// Returns EFI_SUCCESS; EFI_NOT_FOUND when no device on the path gives a file
// (or the file is missing); EFI_LOAD_ERROR when the file is empty, a
// directory or larger than MaxImageFileSize; or the error of the protocol
// that failed to read it.
EFI_STATUS ReadImageFile(EFI_BOOT_SERVICES *Bs, BOOLEAN BootPolicy,
                         EFI_DEVICE_PATH_PROTOCOL *DevicePath, ImageFile &File);

// For an image given as a buffer: the handle whose device path is the
// longest prefix of DevicePath becomes the DeviceHandle, the rest the
// FilePath. Without such a handle the whole path is the FilePath.
void LocateFileDevice(EFI_BOOT_SERVICES *Bs, EFI_DEVICE_PATH_PROTOCOL *DevicePath, ImageFile &File);

} // namespace hostdxe
