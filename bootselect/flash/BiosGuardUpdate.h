// SPDX-License-Identifier: MIT
//
// The BIOS update through BIOS Guard: the signed packages of an update
// image are copied one by one into the BIOS Guard service's areas and run
// through its trigger port.
#pragma once

#include "uefi/Protocol/FirmwareManagement.h"
#include "uefi/Uefi.h"

// Writes the update image (ImageSize bytes at Image) through BIOS Guard.
// Progress, when given, is called once per package.
//   EFI_SUCCESS            every package selected ran.
//   EFI_UNSUPPORTED        BIOS Guard is not enabled on the processor.
//   EFI_NOT_READY          an unknown update kind, or no package to run.
//   EFI_INVALID_PARAMETER  the header is malformed or runs past the image.
//   EFI_NOT_FOUND          a package lies past the image; the BIOS Guard
//                          service is missing.
//   EFI_BAD_BUFFER_SIZE    a package does not fit the BIOS Guard areas.
//   EFI_OUT_OF_RESOURCES   no pool for the entry names.
//   EFI_ACCESS_DENIED      a package reported failure.
EFI_STATUS BiosGuardUpdate(IN const VOID *Image, IN UINTN ImageSize,
                           IN EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress OPTIONAL);
