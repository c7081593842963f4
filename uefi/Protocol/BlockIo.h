// SPDX-License-Identifier: MIT
//
// Block I/O protocols: whole-block access to a medium (a disk or one of its
// partitions), synchronous (version 1) and with completion tokens (version 2).
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

// Both interfaces reach the medium through function pointers and describe it with the same media
// structure. A caller reads Media first, to learn the block size, buffer alignment and current
// MediaId, then passes that id with each read or write. The second interface adds a token that
// carries completion back to the caller.
#define EFI_BLOCK_IO_PROTOCOL_GUID                                                                 \
  EFI_GUID_VALUE(0x964E5B21, 0x6459, 0x11D2, 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B)
#define EFI_BLOCK_IO2_PROTOCOL_GUID                                                                \
  EFI_GUID_VALUE(0xA77B2472, 0xE282, 0x4E9F, 0xA2, 0x45, 0xC2, 0xC0, 0xE2, 0x7B, 0xBC, 0xC1)

#define EFI_BLOCK_IO_PROTOCOL_REVISION  0x00010000ULL
#define EFI_BLOCK_IO_PROTOCOL_REVISION2 0x00020001ULL
// This evaluates to 0x0002001F, which is above 0x00020001, so a greater-or-equal test on Revision
// shows whether the later media fields exist.
#define EFI_BLOCK_IO_PROTOCOL_REVISION3 ((2ULL << 16) | 31)

struct EFI_BLOCK_IO_MEDIA {
  // The id changes when the medium is replaced, and a request with an old id fails with
  // EFI_MEDIA_CHANGED instead of touching the new medium.
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition; // TRUE for a partition, FALSE for the whole device
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  // Values 0 and 1 allow any buffer address; otherwise the buffer must be aligned to this power of
  // two.
  UINT32 IoAlign;
  // This is the last valid address, not a count: 2047 with 512-byte blocks means 2048 * 512 bytes,
  // or 1 MiB.
  EFI_LBA LastBlock;
  // Revision 2 and later.
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  // Revision 3 and later.
  UINT32 OptimalTransferLengthGranularity;
};
static_assert(OFFSET_OF(EFI_BLOCK_IO_MEDIA, RemovableMedia) == 4 &&
                  OFFSET_OF(EFI_BLOCK_IO_MEDIA, BlockSize) == 12 &&
                  OFFSET_OF(EFI_BLOCK_IO_MEDIA, LastBlock) == 24 &&
                  sizeof(EFI_BLOCK_IO_MEDIA) == 48,
              "block I/O media");

struct EFI_BLOCK_IO_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_BLOCK_RESET)(IN EFI_BLOCK_IO_PROTOCOL *This,
                                            IN BOOLEAN ExtendedVerification);
// BufferSize is in bytes and must be a multiple of BlockSize; 4096 bytes cover eight 512-byte
// blocks.
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_READ)(IN EFI_BLOCK_IO_PROTOCOL *This, IN UINT32 MediaId,
                                           IN EFI_LBA Lba, IN UINTN BufferSize, OUT VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_WRITE)(IN EFI_BLOCK_IO_PROTOCOL *This, IN UINT32 MediaId,
                                            IN EFI_LBA Lba, IN UINTN BufferSize, IN VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_FLUSH)(IN EFI_BLOCK_IO_PROTOCOL *This);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_BLOCK_RESET Reset;
  EFI_BLOCK_READ ReadBlocks;
  EFI_BLOCK_WRITE WriteBlocks;
  EFI_BLOCK_FLUSH FlushBlocks;
};

struct EFI_BLOCK_IO2_TOKEN {
  EFI_EVENT Event; // NULL: the request completes before the call returns
  // For a queued request this is meaningful only after Event is signaled, so the token and data
  // buffer must stay valid until then.
  EFI_STATUS TransactionStatus;
};

struct EFI_BLOCK_IO2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_BLOCK_RESET_EX)(IN EFI_BLOCK_IO2_PROTOCOL *This,
                                               IN BOOLEAN ExtendedVerification);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_READ_EX)(IN EFI_BLOCK_IO2_PROTOCOL *This, IN UINT32 MediaId,
                                              IN EFI_LBA LBA, IN OUT EFI_BLOCK_IO2_TOKEN *Token,
                                              IN UINTN BufferSize, OUT VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_WRITE_EX)(IN EFI_BLOCK_IO2_PROTOCOL *This, IN UINT32 MediaId,
                                               IN EFI_LBA LBA, IN OUT EFI_BLOCK_IO2_TOKEN *Token,
                                               IN UINTN BufferSize, IN VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_FLUSH_EX)(IN EFI_BLOCK_IO2_PROTOCOL *This,
                                               IN OUT EFI_BLOCK_IO2_TOKEN *Token);

struct EFI_BLOCK_IO2_PROTOCOL {
  // There is no Revision field before Media here, so the two protocol structures cannot be cast to
  // each other.
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_BLOCK_RESET_EX Reset;
  EFI_BLOCK_READ_EX ReadBlocksEx;
  EFI_BLOCK_WRITE_EX WriteBlocksEx;
  EFI_BLOCK_FLUSH_EX FlushBlocksEx;
};
