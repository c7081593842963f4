// SPDX-License-Identifier: MIT
//
// EFI_LOADED_IMAGE_PROTOCOL: installed by the image loader on every image
// handle; says where the image came from and where it lives in memory.
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePathNode.h"
#include "uefi/Guid.h"
#include "uefi/MemoryTypes.h"

struct EFI_SYSTEM_TABLE;

#define EFI_LOADED_IMAGE_PROTOCOL_GUID                                                             \
  EFI_GUID_VALUE(0x5B1B31A1, 0x9562, 0x11D2, 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B)

#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD_ENTRY)(IN EFI_HANDLE ImageHandle);

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;

  // Source location of the image.
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath; // relative to DeviceHandle
  VOID *Reserved;

  // Image's load options.
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;

  // Location where the image was loaded.
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_IMAGE_UNLOAD_ENTRY Unload;
};
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32, "loaded image layout");
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64, "loaded image layout");
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96, "loaded image layout");
