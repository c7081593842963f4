// SPDX-License-Identifier: MIT
//
// EFI_DEFERRED_IMAGE_LOAD_PROTOCOL: the images the security policy held back
// before end-of-DXE, handed to the boot manager one index at a time.
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePathNode.h"
#include "uefi/Guid.h"

#define EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID                                                      \
  EFI_GUID_VALUE(0x15853D7C, 0x3DDF, 0x43E0, 0xA1, 0xCB, 0xEB, 0xF8, 0x5B, 0x8F, 0x87, 0x2C)

struct EFI_DEFERRED_IMAGE_LOAD_PROTOCOL;

// Returns EFI_NOT_FOUND once ImageIndex passes the last deferred image. The
// device path and image buffer stay owned by the protocol's producer.
typedef EFI_STATUS(EFIAPI *EFI_DEFERRED_IMAGE_INFO)(IN EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *This,
                                                    IN UINTN ImageIndex,
                                                    OUT EFI_DEVICE_PATH_PROTOCOL **ImageDevicePath,
                                                    OUT VOID **Image, OUT UINTN *ImageSize,
                                                    OUT BOOLEAN *BootOption);

struct EFI_DEFERRED_IMAGE_LOAD_PROTOCOL {
  EFI_DEFERRED_IMAGE_INFO GetImageInfo;
};
