// SPDX-License-Identifier: MIT
//
// An image file mapped read-only into memory, so that hashing and
// verification read the file's pages in place instead of a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "host/core/InputFile.h"

namespace hostdxe::tool {

class MappedImage {
public:
  // Throws InputFileError "FILE: reason" when the file is not a regular
  // file, is larger than an EFI image may be, or cannot be mapped.
  explicit MappedImage(const std::filesystem::path &Path);
  ~MappedImage();
  MappedImage(const MappedImage &) = delete;
  MappedImage &operator=(const MappedImage &) = delete;

  std::span<const std::uint8_t> Bytes() const { return {Data, Size}; }
  // The mapping is read-only; the firmware routines take non-const buffers
  // but never write through them.
  void *Buffer() const { return const_cast<std::uint8_t *>(Data); }

private:
  const std::uint8_t *Data = nullptr;
  std::size_t Size = 0;
  static const std::uint8_t EmptyFile[1];
};

// The NT headers' offset as the verifier finds it: e_lfanew after "MZ", else 0.
std::uint32_t PeHeaderOffsetOf(std::span<const std::uint8_t> Image);

} // namespace hostdxe::tool
