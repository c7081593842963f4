// SPDX-License-Identifier: MIT
//
// EFI_BLOCK_IO_PROTOCOL and EFI_BLOCK_IO2_PROTOCOL over a BlockDevice. The
// interfaces are records of EFIAPI shims; each request is checked as UEFI
// says (media id, alignment, whole blocks, range) before it reaches the
// device, and a failed transfer answers EFI_DEVICE_ERROR.
#pragma once

#include <cstdint>
#include <memory>

#include "host/devices/storage/BlockDevice.h"
#include "uefi/BootServices.h"
#include "uefi/Protocol/BlockIo.h"

namespace hostdxe::storage {

struct BlockIoOptions {
  bool RemovableMedia = false;
  bool LogicalPartition = false;
  std::uint32_t MediaId = 0;
};

class BlockIoInterface {
public:
  // BootServices signals the Block I/O 2 completion events.
  BlockIoInterface(std::shared_ptr<BlockDevice> Device, const BlockIoOptions &Options,
                   EFI_BOOT_SERVICES *BootServices);
  BlockIoInterface(const BlockIoInterface &) = delete;
  BlockIoInterface &operator=(const BlockIoInterface &) = delete;

  EFI_BLOCK_IO_PROTOCOL *BlockIo() { return &Io.Protocol; }
  EFI_BLOCK_IO2_PROTOCOL *BlockIo2() { return &Io2.Protocol; }
  const EFI_BLOCK_IO_MEDIA &Media() const { return MediaInfo; }
  // Takes the medium out (NoMedia) or puts a new one in; either gives the
  // medium a new id, so requests made with the old one fail with
  // EFI_MEDIA_CHANGED.
  void ChangeMedia(std::shared_ptr<BlockDevice> NewDevice);

private:
  struct IoShim {
    EFI_BLOCK_IO_PROTOCOL Protocol;
    BlockIoInterface *Owner;
  };
  struct Io2Shim {
    EFI_BLOCK_IO2_PROTOCOL Protocol;
    BlockIoInterface *Owner;
  };

  EFI_STATUS Transfer(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer, bool IsWrite);
  void FillMedia();

  static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
  static EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                      UINTN BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                       UINTN BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This);
  static EFI_STATUS EFIAPI ResetEx(EFI_BLOCK_IO2_PROTOCOL *This, BOOLEAN ExtendedVerification);
  static EFI_STATUS EFIAPI ReadBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                        EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI WriteBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                         EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize,
                                         VOID *Buffer);
  static EFI_STATUS EFIAPI FlushBlocksEx(EFI_BLOCK_IO2_PROTOCOL *This, EFI_BLOCK_IO2_TOKEN *Token);
  EFI_STATUS Complete(EFI_BLOCK_IO2_TOKEN *Token, EFI_STATUS Status);

  std::shared_ptr<BlockDevice> Device;
  BlockIoOptions Options;
  EFI_BOOT_SERVICES *Bs;
  EFI_BLOCK_IO_MEDIA MediaInfo{};
  IoShim Io{};
  Io2Shim Io2{};
};

// A BlockDevice that reads and writes through another driver's Block I/O
// protocol, with the media id it had when this reader was made. Errors
// come back as StorageError with the protocol's status.
class BlockIoReader : public BlockDevice {
public:
  explicit BlockIoReader(EFI_BLOCK_IO_PROTOCOL *BlockIo);
  std::uint32_t BlockSize() const override { return Size; }
  std::uint64_t BlockCount() const override { return Count; }
  bool ReadOnly() const override { return IsReadOnly; }

protected:
  void ReadRaw(std::uint64_t Offset, std::span<std::uint8_t> Buffer) const override;
  void WriteRaw(std::uint64_t Offset, std::span<const std::uint8_t> Buffer) override;

private:
  EFI_BLOCK_IO_PROTOCOL *Io;
  std::uint32_t MediaId;
  std::uint32_t Size;
  std::uint64_t Count;
  bool IsReadOnly;
};

} // namespace hostdxe::storage
