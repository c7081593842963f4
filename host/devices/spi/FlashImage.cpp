// SPDX-License-Identifier: MIT
#include "host/devices/spi/FlashImage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "host/devices/storage/Bytes.h"

namespace hostdxe::spi {

namespace {

// Supplies the bytes behind a flash chip, from an owned vector or a mapped file, and lays out a
// fresh image with a descriptor. Whichever constructor runs, Data and Length end up describing the
// storage, so Bytes works alike for both kinds, and Mapped tells the destructor whether there is a
// mapping to release. The file constructor fills an absent file from BuildDefaultFlashImage and
// then opens it the same way as an existing one.
constexpr std::uint32_t DescriptorSignature = 0x0FF0A55A;
constexpr std::uint32_t UnusedRegion = 0x00007FFF;

// Packs both ends as 4 KiB page numbers, base in the low half and limit in the high half: 0x800000
// to 0xFFFFFF gives 0x0FFF0800.
std::uint32_t Region(std::uint64_t Base, std::uint64_t Limit) {
  return static_cast<std::uint32_t>((Base >> 12) | ((Limit >> 12) << 16));
}

std::runtime_error FileError(const std::filesystem::path &File, const std::string &What) {
  return std::runtime_error(File.string() + ": " + What);
}

} // namespace

std::vector<std::uint8_t> BuildDefaultFlashImage(std::uint64_t Size) {
  if (Size < (64u << 10) || (Size & (Size - 1)) != 0 || Size > (1ull << 30)) {
    throw std::invalid_argument("flash image: size " + std::to_string(Size) +
                                " is not a power of 2 between 64 KiB and 1 GiB");
  }
  std::vector<std::uint8_t> Bytes(Size, 0xFF);
  storage::Put32(Bytes, 0x10, DescriptorSignature);
  // Map 0: component section at 30h, one component, region section at 40h.
  storage::Put32(Bytes, 0x14, 0x00040003);
  unsigned Density = 0;
  while ((512ull << 10 << Density) < Size && Density < 7) {
    Density++;
  }
  storage::Put32(Bytes, 0x30, Density);
  const std::uint64_t BiosBase = Size / 2;
  storage::Put32(Bytes, 0x40, Region(0, 0xFFF));
  storage::Put32(Bytes, 0x44, Region(BiosBase, Size - 1));
  storage::Put32(Bytes, 0x48, Region(0x1000, BiosBase - 1));
  for (std::size_t Offset = 0x4C; Offset < 0x80; Offset += 4) {
    storage::Put32(Bytes, Offset, UnusedRegion);
  }
  return Bytes;
}

FlashImage::FlashImage(std::uint64_t Size) : Memory(BuildDefaultFlashImage(Size)) {
  Data = Memory.data();
  Length = Memory.size();
}

FlashImage::FlashImage(std::vector<std::uint8_t> Contents) : Memory(std::move(Contents)) {
  Data = Memory.data();
  Length = Memory.size();
}

FlashImage::FlashImage(const std::filesystem::path &File, std::uint64_t Size) {
  std::error_code Error;
  if (!std::filesystem::exists(File, Error)) {
    std::vector<std::uint8_t> Initial = BuildDefaultFlashImage(Size);
    // The stream closes at the end of this block, so the data is in the file before its size is
    // measured below.
    std::ofstream Out(File, std::ios::binary);
    Out.write(reinterpret_cast<const char *>(Initial.data()),
              static_cast<std::streamsize>(Initial.size()));
    if (!Out) {
      throw FileError(File, "the flash image could not be created");
    }
  }
  int Descriptor = ::open(File.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (Descriptor < 0) {
    throw FileError(File,
                    std::string("the flash image could not be opened: ") + std::strerror(errno));
  }
  off_t FileSize = ::lseek(Descriptor, 0, SEEK_END);
  // A failed seek gives -1 and ends here too. This path closes the descriptor itself because a
  // constructor that throws runs no destructor.
  if (FileSize < 0 || static_cast<std::uint64_t>(FileSize) != Size) {
    ::close(Descriptor);
    throw FileError(File, "the flash image holds " + std::to_string(FileSize) +
                              " bytes; the chip has " + std::to_string(Size));
  }
  // The mapping outlives the descriptor, which can therefore be closed at once, whether or not the
  // call succeeded.
  void *Address = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, Descriptor, 0);
  ::close(Descriptor);
  if (Address == MAP_FAILED) {
    throw FileError(File, "the flash image could not be mapped");
  }
  Data = static_cast<std::uint8_t *>(Address);
  Length = Size;
  Mapped = true;
}

FlashImage::~FlashImage() {
  if (Mapped) {
    ::msync(Data, Length, MS_SYNC);
    ::munmap(Data, Length);
  }
}

} // namespace hostdxe::spi
