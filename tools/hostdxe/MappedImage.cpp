// SPDX-License-Identifier: MIT
#include "tools/hostdxe/MappedImage.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>

namespace hostdxe::tool {

// Gives a file's bytes as a read-only mapping that lasts as long as the object, and reads the PE
// header offset from such bytes. mmap rejects a length of zero, so an empty file points at this
// static byte with Size 0, and the destructor compares against it to know that nothing needs
// unmapping.
const std::uint8_t MappedImage::EmptyFile[1] = {0};

MappedImage::MappedImage(const std::filesystem::path &Path) {
  const InputFile File = InputFile::Open(Path);
  File.CheckSize(ImageFileLimit);
  Size = static_cast<std::size_t>(File.Size());
  if (Size == 0) {
    Data = EmptyFile;
    return;
  }
  void *Mapped = mmap(nullptr, Size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, File.Descriptor(), 0);
  if (Mapped == MAP_FAILED) {
    throw InputFileError(Path, std::string("cannot be mapped: ") + std::strerror(errno));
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
  // Little-endian, so bytes 80 00 00 00 give 0x80. The value is returned as stored, without a
  // check against Image.size().
  return static_cast<std::uint32_t>(Image[60] | (Image[61] << 8) | (Image[62] << 16) |
                                    (static_cast<std::uint32_t>(Image[63]) << 24));
}

} // namespace hostdxe::tool
