// SPDX-License-Identifier: MIT
#include "host/devices/storage/BlockDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/devices/storage/StorageError.h"

namespace hostdxe::storage {

// Gives bounds-checked block access over several kinds of backing: memory, a sparse chunk map, a
// file descriptor, or a window of another device. The public Read and Write pass a request through
// CheckRequest and then hand a byte offset to the virtual ReadRaw or WriteRaw, which repeat no
// such check, so the order matters. ReadBytes widens an unaligned range to whole blocks and goes
// through Read too. BlockRange forwards to its parent's public methods, so a partition access is
// checked against the window and again against the parent. Failures leave as StorageError.
void BlockDevice::CheckRequest(std::uint64_t Lba, std::size_t Length) const {
  std::uint64_t Blocks = Length / BlockSize();
  if (Length % BlockSize() != 0) {
    throw StorageError(EFI_BAD_BUFFER_SIZE, "transfer of " + std::to_string(Length) +
                                                " bytes is not a whole number of blocks");
  }
  // Comparing with the blocks left, instead of adding to Lba, keeps a huge Lba from wrapping
  // round. On a 100-block device, LBA 98 with 2 blocks passes and with 3 fails; LBA 100 with zero
  // blocks is accepted.
  if (Lba > BlockCount() || Blocks > BlockCount() - Lba) {
    throw StorageError(EFI_INVALID_PARAMETER, "transfer at LBA " + std::to_string(Lba) + " of " +
                                                  std::to_string(Blocks) +
                                                  " blocks passes the end of the device");
  }
}

void BlockDevice::Read(std::uint64_t Lba, std::span<std::uint8_t> Buffer) const {
  CheckRequest(Lba, Buffer.size());
  ReadRaw(Lba * BlockSize(), Buffer);
}

void BlockDevice::Write(std::uint64_t Lba, std::span<const std::uint8_t> Buffer) {
  // Tested before size and range, so even a malformed write to a read-only device reports
  // EFI_WRITE_PROTECTED.
  if (ReadOnly()) {
    throw StorageError(EFI_WRITE_PROTECTED, "the device is read-only");
  }
  CheckRequest(Lba, Buffer.size());
  WriteRaw(Lba * BlockSize(), Buffer);
}

std::vector<std::uint8_t> BlockDevice::ReadBytes(std::uint64_t Offset, std::size_t Length) const {
  if (Offset > SizeInBytes() || Length > SizeInBytes() - Offset) {
    throw StorageError(EFI_VOLUME_CORRUPTED, "read of " + std::to_string(Length) +
                                                 " bytes at offset " + std::to_string(Offset) +
                                                 " passes the end of the device");
  }
  std::vector<std::uint8_t> Bytes(Length);
  // An empty read touches no device, and it is valid even at an Offset equal to the device size.
  if (Length == 0) {
    return Bytes;
  }
  // Whole blocks are read and the wanted bytes cut out of them, so device
  // implementations only ever see block-aligned transfers.
  std::uint64_t FirstLba = Offset / BlockSize();
  // EndLba is exclusive and rounded up. With 512-byte blocks, Offset 1000 and Length 100 give
  // FirstLba 1 and EndLba 1611 / 512 = 3, so blocks 1 and 2 are read and the copy starts 1000 -
  // 512 = 488 bytes into them.
  std::uint64_t EndLba = (Offset + Length + BlockSize() - 1) / BlockSize();
  std::vector<std::uint8_t> Blocks((EndLba - FirstLba) * BlockSize());
  Read(FirstLba, Blocks);
  std::memcpy(Bytes.data(), Blocks.data() + (Offset - FirstLba * BlockSize()), Length);
  return Bytes;
}

std::vector<std::uint8_t> DeviceBytes(const BlockDevice &Disk) {
  std::vector<std::uint8_t> Bytes(Disk.SizeInBytes());
  Disk.Read(0, Bytes);
  return Bytes;
}

MemoryBlockDevice::MemoryBlockDevice(std::vector<std::uint8_t> Bytes, std::uint32_t BlockSize,
                                     bool ReadOnly)
    : Data(std::move(Bytes)), Size(BlockSize), IsReadOnly(ReadOnly) {
  // BlockCount() divides by Size, so zero has to be refused here.
  if (Size == 0) {
    throw StorageError(EFI_INVALID_PARAMETER, "block size 0");
  }
}

void MemoryBlockDevice::ReadRaw(std::uint64_t Offset, std::span<std::uint8_t> Buffer) const {
  std::memcpy(Buffer.data(), Data.data() + Offset, Buffer.size());
}

void MemoryBlockDevice::WriteRaw(std::uint64_t Offset, std::span<const std::uint8_t> Buffer) {
  std::memcpy(Data.data() + Offset, Buffer.data(), Buffer.size());
}

SparseBlockDevice::SparseBlockDevice(std::uint64_t BlockCount, std::uint32_t BlockSize)
    : Blocks(BlockCount), Size(BlockSize) {
  // The zero test must come first because Size is the divisor in the second. Requiring ChunkSize
  // (65536) to be a multiple of Size means a block never straddles two chunks: 4096 is accepted,
  // 520 is not.
  if (Size == 0 || ChunkSize % Size != 0) {
    throw StorageError(EFI_INVALID_PARAMETER, "sparse disk: block size " + std::to_string(Size));
  }
}

SparseBlockDevice::SparseBlockDevice(std::shared_ptr<const BlockDevice> Below)
    : SparseBlockDevice(Below->BlockCount(), Below->BlockSize()) {
  Backing = std::move(Below);
}

// A chunk's bytes in memory, made on its first write from what lies below
// (zeros, or the device underneath; the last chunk may pass the device's end).
std::vector<std::uint8_t> &SparseBlockDevice::ChunkAt(std::uint64_t Index) {
  auto [Found, Made] = Chunks.try_emplace(Index);
  if (Made) {
    Found->second.resize(ChunkSize, 0);
    if (Backing) {
      const std::uint64_t First = Index * ChunkSize / Size;
      const std::uint64_t Count = std::min<std::uint64_t>(ChunkSize / Size, Blocks - First);
      Backing->Read(First, std::span(Found->second).first(Count * Size));
    }
  }
  return Found->second;
}

// Both walk the request chunk by chunk; a chunk never written reads from
// below.
void SparseBlockDevice::ReadRaw(std::uint64_t Offset, std::span<std::uint8_t> Buffer) const {
  std::size_t Done = 0;
  while (Done < Buffer.size()) {
    const std::uint64_t At = Offset + Done;
    const std::size_t Within = static_cast<std::size_t>(At % ChunkSize);
    const std::size_t Length = std::min<std::size_t>(Buffer.size() - Done, ChunkSize - Within);
    const auto Found = Chunks.find(At / ChunkSize);
    if (Found != Chunks.end()) {
      std::memcpy(Buffer.data() + Done, Found->second.data() + Within, Length);
    } else if (Backing) {
      Backing->Read(At / Size, Buffer.subspan(Done, Length));
    } else {
      std::memset(Buffer.data() + Done, 0, Length);
    }
    Done += Length;
  }
}

void SparseBlockDevice::WriteRaw(std::uint64_t Offset, std::span<const std::uint8_t> Buffer) {
  std::size_t Done = 0;
  while (Done < Buffer.size()) {
    const std::uint64_t At = Offset + Done;
    const std::size_t Within = static_cast<std::size_t>(At % ChunkSize);
    const std::size_t Length = std::min<std::size_t>(Buffer.size() - Done, ChunkSize - Within);
    const auto Slice = Buffer.subspan(Done, Length);
    // Zeros into a chunk never written over nothing leave it unwritten: a
    // volume is mostly empty clusters.
    if (!Backing && !Chunks.contains(At / ChunkSize) &&
        std::all_of(Slice.begin(), Slice.end(), [](std::uint8_t Byte) { return Byte == 0; })) {
      Done += Length;
      continue;
    }
    std::memcpy(ChunkAt(At / ChunkSize).data() + Within, Slice.data(), Length);
    Done += Length;
  }
}

FileBlockDevice::FileBlockDevice(const std::filesystem::path &Path, std::uint32_t BlockSize,
                                 bool ReadOnly)
    : FilePath(Path), Size(BlockSize), IsReadOnly(ReadOnly) {
  if (Size == 0) {
    throw StorageError(EFI_INVALID_PARAMETER, Path.string() + ": block size 0");
  }
  Descriptor = ::open(Path.c_str(), (ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  // Every open failure, a permission error included, is reported as EFI_NOT_FOUND; only the
  // message tells the cause.
  if (Descriptor < 0) {
    throw StorageError(EFI_NOT_FOUND, Path.string() + ": " + std::strerror(errno));
  }
  struct stat Info {};
  if (::fstat(Descriptor, &Info) != 0) {
    // errno is saved because close may overwrite it. The destructor does not run for a constructor
    // that throws, so the descriptor has to be closed by hand here.
    int Error = errno;
    ::close(Descriptor);
    throw StorageError(EFI_DEVICE_ERROR, Path.string() + ": " + std::strerror(Error));
  }
  Blocks = static_cast<std::uint64_t>(Info.st_size) / Size;
}

FileBlockDevice::FileBlockDevice(InputFile File, std::uint32_t BlockSize)
    : FilePath(File.Path()), Size(BlockSize), Blocks(File.Size() / (BlockSize ? BlockSize : 1)),
      IsReadOnly(true) {
  if (Size == 0) {
    throw StorageError(EFI_INVALID_PARAMETER, FilePath.string() + ": block size 0");
  }
  Descriptor = std::move(File).Release();
}

FileBlockDevice::~FileBlockDevice() {
  if (Descriptor >= 0) {
    ::close(Descriptor);
  }
}

void FileBlockDevice::ReadRaw(std::uint64_t Offset, std::span<std::uint8_t> Buffer) const {
  std::size_t Done = 0;
  while (Done < Buffer.size()) {
    // pread may return fewer bytes than asked, so the loop goes on from Done. It takes an explicit
    // position and leaves the descriptor's own file offset alone.
    ssize_t Got = ::pread(Descriptor, Buffer.data() + Done, Buffer.size() - Done,
                          static_cast<off_t>(Offset + Done));
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    // Zero means end of file, as when the file has shrunk since it was opened. It counts as a
    // failure; retrying it would loop without end.
    if (Got <= 0) {
      throw StorageError(EFI_DEVICE_ERROR, FilePath.string() + ": read at offset " +
                                               std::to_string(Offset + Done) + " failed");
    }
    Done += static_cast<std::size_t>(Got);
  }
}

void FileBlockDevice::WriteRaw(std::uint64_t Offset, std::span<const std::uint8_t> Buffer) {
  std::size_t Done = 0;
  while (Done < Buffer.size()) {
    ssize_t Put = ::pwrite(Descriptor, Buffer.data() + Done, Buffer.size() - Done,
                           static_cast<off_t>(Offset + Done));
    if (Put < 0 && errno == EINTR) {
      continue;
    }
    // A failure part-way leaves the first Done bytes already written to the file.
    if (Put <= 0) {
      throw StorageError(EFI_DEVICE_ERROR, FilePath.string() + ": write at offset " +
                                               std::to_string(Offset + Done) + " failed");
    }
    Done += static_cast<std::size_t>(Put);
  }
}

BlockRange::BlockRange(std::shared_ptr<BlockDevice> ParentDevice, std::uint64_t StartLba,
                       std::uint64_t BlockCount)
    : Parent(std::move(ParentDevice)), Start(StartLba), Count(BlockCount) {
  // The parent must not be null. In a parent of 1000 blocks, a range at LBA 900 may have 100
  // blocks but not 101.
  if (Start > Parent->BlockCount() || Count > Parent->BlockCount() - Start) {
    throw StorageError(EFI_VOLUME_CORRUPTED, "range at LBA " + std::to_string(Start) + " of " +
                                                 std::to_string(Count) +
                                                 " blocks passes the end of the disk");
  }
}

void BlockRange::ReadRaw(std::uint64_t Offset, std::span<std::uint8_t> Buffer) const {
  // Offset is a whole number of blocks, so the division is exact. With 512-byte blocks and Start
  // 2048, offset 1024 becomes parent LBA 2050.
  Parent->Read(Start + Offset / BlockSize(), Buffer);
}

void BlockRange::WriteRaw(std::uint64_t Offset, std::span<const std::uint8_t> Buffer) {
  Parent->Write(Start + Offset / BlockSize(), Buffer);
}

} // namespace hostdxe::storage
