// SPDX-License-Identifier: MIT
//
// EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL: block-level access to the storage of
// a firmware volume. ParentHandle names the volume a nested volume was
// found in (NULL for a top-level volume).
#pragma once

#include "uefi/Base.h"
#include "uefi/FirmwareVolume.h"
#include "uefi/Guid.h"

#define EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID                                                   \
  EFI_GUID_VALUE(0x8F644FA9, 0xE850, 0x4DB1, 0x9C, 0xE2, 0x0B, 0x44, 0x69, 0x8E, 0x8D, 0xA4)

// The list of EraseBlocks ends with this LBA.
#define EFI_LBA_LIST_TERMINATOR 0xFFFFFFFFFFFFFFFFULL

struct EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_FVB_GET_ATTRIBUTES)(
    IN const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, OUT EFI_FVB_ATTRIBUTES_2 *Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FVB_SET_ATTRIBUTES)(
    IN const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, IN OUT EFI_FVB_ATTRIBUTES_2 *Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FVB_GET_PHYSICAL_ADDRESS)(
    IN const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, OUT EFI_PHYSICAL_ADDRESS *Address);
typedef EFI_STATUS(EFIAPI *EFI_FVB_GET_BLOCK_SIZE)(
    IN const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This, IN EFI_LBA Lba, OUT UINTN *BlockSize,
    OUT UINTN *NumberOfBlocks);
typedef EFI_STATUS(EFIAPI *EFI_FVB_READ)(IN const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                         IN EFI_LBA Lba, IN UINTN Offset, IN OUT UINTN *NumBytes,
                                         OUT UINT8 *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FVB_WRITE)(IN const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                          IN EFI_LBA Lba, IN UINTN Offset, IN OUT UINTN *NumBytes,
                                          IN UINT8 *Buffer);
// Takes (starting LBA, number of blocks) pairs ended by EFI_LBA_LIST_TERMINATOR.
typedef EFI_STATUS(EFIAPI *EFI_FVB_ERASE_BLOCKS)(IN const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                                 ...);

struct EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL {
  EFI_FVB_GET_ATTRIBUTES GetAttributes;
  EFI_FVB_SET_ATTRIBUTES SetAttributes;
  EFI_FVB_GET_PHYSICAL_ADDRESS GetPhysicalAddress;
  EFI_FVB_GET_BLOCK_SIZE GetBlockSize;
  EFI_FVB_READ Read;
  EFI_FVB_WRITE Write;
  EFI_FVB_ERASE_BLOCKS EraseBlocks;
  EFI_HANDLE ParentHandle;
};
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, ParentHandle) == 56,
              "firmware volume block 2 layout");

// The same interface under its first name.
#define EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL_GUID EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID
typedef EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL;
