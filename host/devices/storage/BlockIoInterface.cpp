// SPDX-License-Identifier: MIT
#include "host/devices/storage/BlockIoInterface.h"

#include "host/devices/storage/StorageError.h"
#include "uefi/Status.h"

namespace hostdxe::storage {

// Publishes a BlockDevice through both UEFI Block I/O protocols and, in BlockIoReader, wraps such
// a protocol back into a BlockDevice. The static entry points turn the protocol pointer into its
// enclosing shim to find the owning object. Reads and writes of both protocols meet in Transfer,
// which checks the request and turns exceptions into status codes; the Block I/O 2 calls then pass
// that status through Complete. Both protocols share one media record, so ChangeMedia shows
// through both at once. BlockIoReader goes the other way and turns error statuses into
// StorageError.
BlockIoInterface::BlockIoInterface(std::shared_ptr<BlockDevice> BlockDev,
                                   const BlockIoOptions &IoOptions, EFI_BOOT_SERVICES *BootServices)
    : Device(std::move(BlockDev)), Options(IoOptions), Bs(BootServices) {
  MediaInfo.MediaId = Options.MediaId;
  FillMedia();
  // The shims point back at this object and the protocols point at its MediaInfo, so the object
  // must stay at one address for as long as anyone uses the protocols.
  Io.Owner = this;
  Io.Protocol = {
      EFI_BLOCK_IO_PROTOCOL_REVISION3, &MediaInfo, Reset, ReadBlocks, WriteBlocks, FlushBlocks};
  Io2.Owner = this;
  Io2.Protocol = {&MediaInfo, ResetEx, ReadBlocksEx, WriteBlocksEx, FlushBlocksEx};
}

// Derives the media record from Options and the current Device, but leaves MediaId alone: the
// constructor sets it and ChangeMedia steps it.
void BlockIoInterface::FillMedia() {
  MediaInfo.RemovableMedia = Options.RemovableMedia;
  MediaInfo.LogicalPartition = Options.LogicalPartition;
  MediaInfo.MediaPresent = Device != nullptr;
  MediaInfo.ReadOnly = Device != nullptr && Device->ReadOnly();
  MediaInfo.WriteCaching = FALSE;
  MediaInfo.BlockSize = Device != nullptr ? Device->BlockSize() : 512;
  // Zero tells callers that a buffer may start at any address; Transfer makes no alignment test.
  MediaInfo.IoAlign = 0;
  // A device without blocks has no last block; it reports 0 and every
  // transfer fails the range check below.
  MediaInfo.LastBlock =
      Device != nullptr && Device->BlockCount() != 0 ? Device->BlockCount() - 1 : 0;
  MediaInfo.LowestAlignedLba = 0;
  MediaInfo.LogicalBlocksPerPhysicalBlock = 1;
  MediaInfo.OptimalTransferLengthGranularity = 0;
}

void BlockIoInterface::ChangeMedia(std::shared_ptr<BlockDevice> NewDevice) {
  Device = std::move(NewDevice);
  // Removal steps the id as well as insertion. Starting from 0, taking the medium out gives 1 and
  // putting one in gives 2; a request still carrying 0 gets EFI_NO_MEDIA in between and
  // EFI_MEDIA_CHANGED afterwards.
  MediaInfo.MediaId++;
  FillMedia();
}

EFI_STATUS BlockIoInterface::Transfer(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer,
                                      bool IsWrite) {
  // The order of these tests decides which status a caller sees when several apply: a missing
  // medium wins over a stale id, and a stale id over write protection.
  if (Device == nullptr) {
    return EFI_NO_MEDIA;
  }
  if (MediaId != MediaInfo.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (IsWrite && MediaInfo.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An empty transfer succeeds before the size and range tests, so any Lba will do, but Buffer
  // must still be non-null.
  if (BufferSize == 0) {
    return EFI_SUCCESS;
  }
  if (BufferSize % MediaInfo.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  std::uint64_t Blocks = BufferSize / MediaInfo.BlockSize;
  // LastBlock is inclusive: with LastBlock 99, LBA 98 leaves 99 - 98 + 1 = 2 blocks. The
  // BlockCount() test is needed because an empty device reports LastBlock 0, just as a one-block
  // device does.
  if (Device->BlockCount() == 0 || Lba > MediaInfo.LastBlock ||
      Blocks > MediaInfo.LastBlock - Lba + 1) {
    return EFI_INVALID_PARAMETER;
  }
  // No exception may cross the EFIAPI boundary into the caller. Write protection keeps its own
  // status, and anything else thrown becomes EFI_DEVICE_ERROR.
  try {
    auto *Bytes = static_cast<std::uint8_t *>(Buffer);
    if (IsWrite) {
      Device->Write(Lba, std::span<const std::uint8_t>(Bytes, BufferSize));
    } else {
      Device->Read(Lba, std::span<std::uint8_t>(Bytes, BufferSize));
    }
  } catch (const StorageError &Error) {
    return Error.Status() == EFI_WRITE_PROTECTED ? EFI_WRITE_PROTECTED : EFI_DEVICE_ERROR;
  } catch (...) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockIoInterface::Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockIoInterface::ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId,
                                               EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Protocol is the first member of IoShim, so its address is also the shim's. Putting Owner ahead
  // of it, or calling with a copy of the protocol record, would break this cast.
  return reinterpret_cast<IoShim *>(This)->Owner->Transfer(MediaId, Lba, BufferSize, Buffer, false);
}

EFI_STATUS EFIAPI BlockIoInterface::WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId,
                                                EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return reinterpret_cast<IoShim *>(This)->Owner->Transfer(MediaId, Lba, BufferSize, Buffer, true);
}

EFI_STATUS EFIAPI BlockIoInterface::FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Nothing is cached here, as WriteCaching says, so a flush only reports whether a medium is
  // present.
  return reinterpret_cast<IoShim *>(This)->Owner->Device == nullptr ? EFI_NO_MEDIA : EFI_SUCCESS;
}

EFI_STATUS BlockIoInterface::Complete(EFI_BLOCK_IO2_TOKEN *Token, EFI_STATUS Status) {
  // Requests complete before the call returns; a token with an event gets
  // its status and the event is signalled, as for an asynchronous request.
  if (Token->Event != nullptr) {
    // A failed request returns its error directly, leaving the token untouched and the event
    // unsignalled, so the caller must not wait for it.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Stored before the signal, because the event's notification function may read it as soon as
    // SignalEvent runs.
    Token->TransactionStatus = Status;
    if (Bs != nullptr) {
      Bs->SignalEvent(Token->Event);
    }
    return EFI_SUCCESS;
  }
  return Status;
}

EFI_STATUS EFIAPI BlockIoInterface::ResetEx(EFI_BLOCK_IO2_PROTOCOL *This, BOOLEAN) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockIoInterface::ReadBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId,
                                                 EFI_LBA Lba, EFI_BLOCK_IO2_TOKEN *Token,
                                                 UINTN BufferSize, VOID *Buffer) {
  if (This == nullptr || Token == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Self = reinterpret_cast<Io2Shim *>(This)->Owner;
  // Transfer has finished with Buffer before Complete can signal the event. Without an event, the
  // transfer's status goes straight back to the caller.
  return Self->Complete(Token, Self->Transfer(MediaId, Lba, BufferSize, Buffer, false));
}

EFI_STATUS EFIAPI BlockIoInterface::WriteBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId,
                                                  EFI_LBA Lba, EFI_BLOCK_IO2_TOKEN *Token,
                                                  UINTN BufferSize, VOID *Buffer) {
  if (This == nullptr || Token == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Self = reinterpret_cast<Io2Shim *>(This)->Owner;
  return Self->Complete(Token, Self->Transfer(MediaId, Lba, BufferSize, Buffer, true));
}

EFI_STATUS EFIAPI BlockIoInterface::FlushBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This,
                                                  EFI_BLOCK_IO2_TOKEN *Token) {
  if (This == nullptr || Token == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Self = reinterpret_cast<Io2Shim *>(This)->Owner;
  return Self->Complete(Token, Self->Device == nullptr ? EFI_NO_MEDIA : EFI_SUCCESS);
}

BlockIoReader::BlockIoReader(EFI_BLOCK_IO_PROTOCOL *BlockIo) : Io(BlockIo) {
  if (Io == nullptr || Io->Media == nullptr || !Io->Media->MediaPresent) {
    throw StorageError(EFI_NO_MEDIA, "no medium");
  }
  // Id and geometry are captured once and later media changes are not followed; the old id is
  // still sent with each request.
  MediaId = Io->Media->MediaId;
  Size = Io->Media->BlockSize;
  if (Size == 0) {
    throw StorageError(EFI_DEVICE_ERROR, "block size 0");
  }
  // LastBlock is the index of the last block, so 99 means 100 blocks.
  Count = Io->Media->LastBlock + 1;
  IsReadOnly = Io->Media->ReadOnly != 0;
}

void BlockIoReader::ReadRaw(std::uint64_t Offset, std::span<std::uint8_t> Buffer) const {
  EFI_STATUS Status = Io->ReadBlocks(Io, MediaId, Offset / Size, Buffer.size(), Buffer.data());
  if (EFI_ERROR(Status)) {
    throw StorageError(Status, "block read at LBA " + std::to_string(Offset / Size) + " failed");
  }
}

void BlockIoReader::WriteRaw(std::uint64_t Offset, std::span<const std::uint8_t> Buffer) {
  // The protocol takes a non-const pointer for writes too, although the buffer is only input
  // there; hence the cast.
  EFI_STATUS Status = Io->WriteBlocks(Io, MediaId, Offset / Size, Buffer.size(),
                                      const_cast<std::uint8_t *>(Buffer.data()));
  if (EFI_ERROR(Status)) {
    throw StorageError(Status, "block write at LBA " + std::to_string(Offset / Size) + " failed");
  }
}

} // namespace hostdxe::storage
