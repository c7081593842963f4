// SPDX-License-Identifier: MIT
//
// Capsules as UpdateCapsule takes them: the block descriptors of a capsule
// kept across a reset, and the firmware management (FMP) capsule, whose body
// holds payloads, each an image for the firmware management instance of its
// image type. EFI_CAPSULE_HEADER and the CAPSULE_FLAGS_* are in
// RuntimeServices.h.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

// The capsule GUID of an FMP capsule.
#define EFI_FIRMWARE_MANAGEMENT_CAPSULE_ID_GUID                                                    \
  EFI_GUID_VALUE(0x6DCBD5ED, 0xE82D, 0x4C44, 0xBD, 0xA1, 0x71, 0x94, 0x19, 0x9A, 0xD9, 0x2A)

// One entry of the scatter-gather list UpdateCapsule is given: Length bytes
// at DataBlock, or, with Length 0, the next list at ContinuationPointer (0
// ends the list).
struct EFI_CAPSULE_BLOCK_DESCRIPTOR {
  UINT64 Length;
  union {
    EFI_PHYSICAL_ADDRESS DataBlock;
    EFI_PHYSICAL_ADDRESS ContinuationPointer;
  } Union;
};
static_assert(sizeof(EFI_CAPSULE_BLOCK_DESCRIPTOR) == 16, "capsule block descriptor");

#pragma pack(push, 1)

#define EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER_INIT_VERSION 0x00000001U

// The body of an FMP capsule starts with this header; ItemOffsetList holds
// EmbeddedDriverCount + PayloadItemCount offsets from the start of this
// header: the drivers' first, then the payloads'.
struct EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER {
  UINT32 Version;
  UINT16 EmbeddedDriverCount;
  UINT16 PayloadItemCount;
  // UINT64 ItemOffsetList[];
};
static_assert(sizeof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER) == 8, "FMP capsule header");

#define EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER_INIT_VERSION 0x00000003U

// One payload: this header (32 bytes in version 1, 40 in version 2, 48 in
// version 3), then UpdateImageSize bytes of image, then UpdateVendorCodeSize
// bytes of vendor code.
struct EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER {
  UINT32 Version;
  EFI_GUID UpdateImageTypeId;
  UINT8 UpdateImageIndex;
  UINT8 reserved_bytes[3];
  UINT32 UpdateImageSize;
  UINT32 UpdateVendorCodeSize;
  // Version 2 and later: 0 for any instance of the image type.
  UINT64 UpdateHardwareInstance;
  // Version 3 and later.
  UINT64 ImageCapsuleSupport;
};
static_assert(sizeof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER) == 48 &&
                  OFFSET_OF(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER, UpdateImageIndex) == 20 &&
                  OFFSET_OF(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER, UpdateImageSize) == 24 &&
                  OFFSET_OF(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER, UpdateHardwareInstance) ==
                      32,
              "FMP capsule image header");

#pragma pack(pop)
