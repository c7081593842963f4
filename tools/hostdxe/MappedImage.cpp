// SPDX-License-Identifier: MIT
#include "tools/hostdxe/MappedImage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostdxe::tool {

// Maps a regular file read-only for the lifetime of a MappedImage and finds the PE header offset
// in such bytes. After construction Data points either at a mapping or at EmptyFile, and the
// destructor unmaps only the former.
const std::uint8_t MappedImage::EmptyFile[1] = {0};

MappedImage::MappedImage(const std::filesystem::path &Path) {
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    throw std::runtime_error(Path.string() + ": " + std::strerror(errno));
  }
  struct stat Info {};
  if (fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode)) {
    close(Fd);
    throw std::runtime_error(Path.string() + ": not a regular file");
  }
  Size = static_cast<std::size_t>(Info.st_size);
  // mmap rejects a length of zero, so an empty file gets a non-null pointer with Size 0.
  if (Size == 0) {
    Data = EmptyFile;
    close(Fd);
    return;
  }
  void *Mapped = mmap(nullptr, Size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, Fd, 0);
  // Saved first because close may change errno; the mapping itself outlives the descriptor.
  int Error = errno;
  close(Fd);
  if (Mapped == MAP_FAILED) {
    throw std::runtime_error(Path.string() + ": cannot map: " + std::strerror(Error));
  }
  Data = static_cast<const std::uint8_t *>(Mapped);
}

MappedImage::~MappedImage() {
  if (Data != EmptyFile && Data != nullptr) {
    munmap(const_cast<std::uint8_t *>(Data), Size);
  }
}

std::uint32_t PeHeaderOffsetOf(std::span<const std::uint8_t> Image) {
  if (Image.size() < 64 || Image[0] != 'M' || Image[1] != 'Z') {
    return 0;
  }
  // Little-endian: bytes F0 00 00 00 give 240. The offset is not checked against the image size,
  // which is left to callers.
  return static_cast<std::uint32_t>(Image[60] | (Image[61] << 8) | (Image[62] << 16) |
                                    (static_cast<std::uint32_t>(Image[63]) << 24));
}

} // namespace hostdxe::tool
