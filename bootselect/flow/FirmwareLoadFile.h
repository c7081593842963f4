// SPDX-License-Identifier: MIT
#pragma once

#include "uefi/PlatformGuids.h"
#include "uefi/Protocol/LoadFile.h"
#include "uefi/Uefi.h"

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
