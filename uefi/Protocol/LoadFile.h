// SPDX-License-Identifier: MIT
//
// Load file protocols: a device that produces a file on request (network
// boot, a firmware application). Version 1 serves boot options (BootPolicy
// TRUE allowed); version 2 serves other images and refuses BootPolicy TRUE.
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePathNode.h"
#include "uefi/Guid.h"

#define EFI_LOAD_FILE_PROTOCOL_GUID                                                                \
  EFI_GUID_VALUE(0x56EC3091, 0x954C, 0x11D2, 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B)
#define EFI_LOAD_FILE2_PROTOCOL_GUID                                                               \
  EFI_GUID_VALUE(0x4006C0C1, 0xFCB3, 0x403E, 0x99, 0x6D, 0x4A, 0x6C, 0x87, 0x24, 0xE0, 0x6D)

struct EFI_LOAD_FILE_PROTOCOL;

// With Buffer NULL (or *BufferSize too small) returns EFI_BUFFER_TOO_SMALL
// and the size needed.
typedef EFI_STATUS(EFIAPI *EFI_LOAD_FILE)(IN EFI_LOAD_FILE_PROTOCOL *This,
                                          IN EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                          IN BOOLEAN BootPolicy, IN OUT UINTN *BufferSize,
                                          IN VOID *Buffer OPTIONAL);

struct EFI_LOAD_FILE_PROTOCOL {
  EFI_LOAD_FILE LoadFile;
};

// Version 2 has the same single member.
typedef EFI_LOAD_FILE_PROTOCOL EFI_LOAD_FILE2_PROTOCOL;
