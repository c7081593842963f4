// SPDX-License-Identifier: MIT
//
// The contents of a flash chip: in memory, or a file mapped shared so that
// every change reaches the file (also when a boot ends by a reset that
// exits at once); the mapping is synchronised when the image goes. A file
// that does not exist yet is created with the default layout.
//
// The default layout of a chip of Size bytes: a flash descriptor in the
// first 4 KiB (signature 0FF0A55Ah at 10h, one component, regions at 40h),
// the management engine region up to half the chip and the BIOS region in
// the upper half; everything else erased (FFh).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace hostdxe::spi {

// The default image of a chip of Size bytes (at least 64 KiB, a power of 2).
std::vector<std::uint8_t> BuildDefaultFlashImage(std::uint64_t Size);

class FlashImage {
public:
  // In memory, with the default layout.
  explicit FlashImage(std::uint64_t Size);
  // In memory, with these contents.
  explicit FlashImage(std::vector<std::uint8_t> Contents);
  // Mapped from File; throws std::runtime_error naming the file when it
  // cannot be created, opened or mapped, or its size is not Size.
  FlashImage(const std::filesystem::path &File, std::uint64_t Size);
  ~FlashImage();
  FlashImage(const FlashImage &) = delete;
  FlashImage &operator=(const FlashImage &) = delete;

  std::span<std::uint8_t> Bytes() { return {Data, Length}; }

private:
  std::vector<std::uint8_t> Memory;
  std::uint8_t *Data = nullptr;
  std::size_t Length = 0;
  bool Mapped = false;
};

} // namespace hostdxe::spi
