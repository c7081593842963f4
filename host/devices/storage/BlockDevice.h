// SPDX-License-Identifier: MIT
//
// A device of fixed-size blocks: what the parsers read and what the Block
// I/O protocol publishes. Reads and writes are bounds-checked against the
// device and throw StorageError (EFI_INVALID_PARAMETER for a request past
// the end, EFI_DEVICE_ERROR for a failed transfer).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "host/core/InputFile.h"

namespace hostdxe::storage {

class BlockDevice {
public:
  virtual ~BlockDevice() = default;
  virtual std::uint32_t BlockSize() const = 0;
  virtual std::uint64_t BlockCount() const = 0;
  virtual bool ReadOnly() const { return false; }
  // Reads Buffer.size() bytes (a whole number of blocks) from Lba on.
  void Read(std::uint64_t Lba, std::span<std::uint8_t> Buffer) const;
  // Writes Buffer.size() bytes (a whole number of blocks) from Lba on.
  void Write(std::uint64_t Lba, std::span<const std::uint8_t> Buffer);
  // Reads Length bytes at byte Offset, any alignment; a range past the end
  // of the device is EFI_VOLUME_CORRUPTED (the caller took it from the disk).
  std::vector<std::uint8_t> ReadBytes(std::uint64_t Offset, std::size_t Length) const;
  std::uint64_t SizeInBytes() const { return BlockCount() * BlockSize(); }

protected:
  // Offset and size are whole blocks inside the device.
  virtual void ReadRaw(std::uint64_t Offset, std::span<std::uint8_t> Buffer) const = 0;
  virtual void WriteRaw(std::uint64_t Offset, std::span<const std::uint8_t> Buffer) = 0;

private:
  void CheckRequest(std::uint64_t Lba, std::size_t Length) const;
};

// Every byte of Disk, for disks small enough to hold whole (test fixtures
// written to a file for outside tools).
std::vector<std::uint8_t> DeviceBytes(const BlockDevice &Disk);

// A disk held in memory (test fixtures, volumes built whole).
class MemoryBlockDevice : public BlockDevice {
public:
  MemoryBlockDevice(std::vector<std::uint8_t> Bytes, std::uint32_t BlockSize = 512,
                    bool ReadOnly = false);
  std::uint32_t BlockSize() const override { return Size; }
  std::uint64_t BlockCount() const override { return Data.size() / Size; }
  bool ReadOnly() const override { return IsReadOnly; }
  const std::vector<std::uint8_t> &Bytes() const { return Data; }

protected:
  void ReadRaw(std::uint64_t Offset, std::span<std::uint8_t> Buffer) const override;
  void WriteRaw(std::uint64_t Offset, std::span<const std::uint8_t> Buffer) override;

private:
  std::vector<std::uint8_t> Data;
  std::uint32_t Size;
  bool IsReadOnly;
};

// A disk of BlockCount blocks held sparsely: chunks that were written keep
// their bytes, every other block reads as zeros, or from the device it lies
// over. For disks far larger than what is on them (a built system disk, a
// copied machine's terabyte drive holding one small system partition), and
// for a disk image file the machine reads but must not change: writes land
// in memory over it, chunk by chunk.
class SparseBlockDevice : public BlockDevice {
public:
  explicit SparseBlockDevice(std::uint64_t BlockCount, std::uint32_t BlockSize = 512);
  explicit SparseBlockDevice(std::shared_ptr<const BlockDevice> Below);
  std::uint32_t BlockSize() const override { return Size; }
  std::uint64_t BlockCount() const override { return Blocks; }
  // The bytes held in memory: the chunks written so far.
  std::uint64_t BytesHeld() const { return Chunks.size() * ChunkSize; }

protected:
  void ReadRaw(std::uint64_t Offset, std::span<std::uint8_t> Buffer) const override;
  void WriteRaw(std::uint64_t Offset, std::span<const std::uint8_t> Buffer) override;

private:
  static constexpr std::uint64_t ChunkSize = 64 * 1024;
  std::vector<std::uint8_t> &ChunkAt(std::uint64_t Index);
  std::map<std::uint64_t, std::vector<std::uint8_t>> Chunks; // by chunk index
  std::shared_ptr<const BlockDevice> Backing;
  std::uint64_t Blocks;
  std::uint32_t Size;
};

// A raw disk image file (or a block device), read where it is on demand.
// The file stays open for the device's life; its size is taken at open time
// and a trailing partial block is not exposed.
class FileBlockDevice : public BlockDevice {
public:
  FileBlockDevice(const std::filesystem::path &Path, std::uint32_t BlockSize = 512,
                  bool ReadOnly = false);
  // A file opened as an input: the device only reads it.
  explicit FileBlockDevice(InputFile File, std::uint32_t BlockSize = 512);
  ~FileBlockDevice() override;
  FileBlockDevice(const FileBlockDevice &) = delete;
  FileBlockDevice &operator=(const FileBlockDevice &) = delete;
  std::uint32_t BlockSize() const override { return Size; }
  std::uint64_t BlockCount() const override { return Blocks; }
  bool ReadOnly() const override { return IsReadOnly; }

protected:
  void ReadRaw(std::uint64_t Offset, std::span<std::uint8_t> Buffer) const override;
  void WriteRaw(std::uint64_t Offset, std::span<const std::uint8_t> Buffer) override;

private:
  std::filesystem::path FilePath;
  int Descriptor = -1;
  std::uint32_t Size;
  std::uint64_t Blocks = 0;
  bool IsReadOnly;
};

// A window of blocks of another device: a partition. The window is checked
// against the parent when it is made, so no access through it can leave it.
class BlockRange : public BlockDevice {
public:
  BlockRange(std::shared_ptr<BlockDevice> Parent, std::uint64_t StartLba, std::uint64_t Count);
  std::uint32_t BlockSize() const override { return Parent->BlockSize(); }
  std::uint64_t BlockCount() const override { return Count; }
  bool ReadOnly() const override { return Parent->ReadOnly(); }
  std::uint64_t StartLba() const { return Start; }

protected:
  void ReadRaw(std::uint64_t Offset, std::span<std::uint8_t> Buffer) const override;
  void WriteRaw(std::uint64_t Offset, std::span<const std::uint8_t> Buffer) override;

private:
  std::shared_ptr<BlockDevice> Parent;
  std::uint64_t Start;
  std::uint64_t Count;
};

} // namespace hostdxe::storage
