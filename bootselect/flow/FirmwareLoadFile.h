// SPDX-License-Identifier: MIT
#pragma once

#include "uefi/Protocol/LoadFile.h"
#include "uefi/Uefi.h"

// The vendor media node under which firmware-volume files become bootable.
#define FIRMWARE_LOAD_FILE_VENDOR_GUID                                                             \
  EFI_GUID_VALUE(0x5023B95C, 0xDB26, 0x429B, 0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12)
// The firmware-volume file of the built-in shell.
#define BUILT_IN_SHELL_FILE_GUID                                                                   \
  EFI_GUID_VALUE(0x7C04A583, 0x9E3E, 0x4F1C, 0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1)

// Reads the PE32 section of the firmware-volume file FilePath names (the
// built-in shell for NULL or an end node) from the first volume that has it.
//   EFI_INVALID_PARAMETER  BufferSize NULL, a size without a buffer, or a
//                          first node that is not a firmware-file node.
//   EFI_NOT_FOUND          no firmware volumes are known yet.
//   EFI_BUFFER_TOO_SMALL   *BufferSize receives the size needed.
//   otherwise the last volume's status.
EFI_STATUS EFIAPI FirmwareLoadFile(IN EFI_LOAD_FILE_PROTOCOL *This,
                                   IN EFI_DEVICE_PATH_PROTOCOL *FilePath, IN BOOLEAN BootPolicy,
                                   IN OUT UINTN *BufferSize, IN VOID *Buffer OPTIONAL);
