// SPDX-License-Identifier: MIT
//
// The image measurement service of another firmware module: measures an
// image (and the partition table of the disk it came from) into the TPM.
// Its members take no interface pointer.
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePathNode.h"
#include "uefi/Guid.h"

#define IMAGE_MEASUREMENT_PROTOCOL_GUID                                                            \
  EFI_GUID_VALUE(0x8C4C9A41, 0xBF56, 0x4627, 0x9E, 0x0A, 0xC8, 0x38, 0x6D, 0x66, 0x11, 0x5C)

// Measures FileSize bytes of an image linked at ImageAddress with the given
// PE subsystem. The caller passes 0 for both reserved arguments and ignores
// the status.
typedef EFI_STATUS(EFIAPI *IMAGE_MEASUREMENT_MEASURE_IMAGE)(
    IN UINTN Reserved0, IN VOID *FileBuffer, IN UINTN FileSize,
    IN EFI_PHYSICAL_ADDRESS ImageAddress, IN UINT16 ImageType, IN UINTN Reserved1,
    IN const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// EFI_SUCCESS when the partition table of the disk at DiskDevicePath has been
// measured.
typedef EFI_STATUS(EFIAPI *IMAGE_MEASUREMENT_MEASURE_GPT)(
    IN const EFI_DEVICE_PATH_PROTOCOL *DiskDevicePath);

struct IMAGE_MEASUREMENT_PROTOCOL {
  IMAGE_MEASUREMENT_MEASURE_IMAGE MeasureImage;
  VOID *Reserved;
  IMAGE_MEASUREMENT_MEASURE_GPT MeasureGpt;
};
