// SPDX-License-Identifier: MIT
#include "bootselect/flash/BiosGuardUpdate.h"

// The BIOS Guard package runner is not built yet.
EFI_STATUS BiosGuardUpdate(IN const VOID *Image, IN UINTN ImageSize,
                           IN EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress OPTIONAL) {
  return EFI_UNSUPPORTED;
}
