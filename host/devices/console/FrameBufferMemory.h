// SPDX-License-Identifier: MIT
//
// A frame buffer's pixels in pages of their own, mapped zeroed by the
// system: a mode set clears the screen, and a boot pays only for the pages
// it draws on. (A heap block would do neither: once a large block has been
// freed, the allocator serves the next one from the heap and clears all of
// it, megabytes on every mode set.)
#pragma once

#include <cstddef>

#include "uefi/Protocol/GraphicsOutput.h"

namespace hostdxe::console {

class FrameBufferMemory {
public:
  FrameBufferMemory() = default;
  // Throws std::bad_alloc when the pages cannot be mapped.
  explicit FrameBufferMemory(std::size_t Pixels);
  ~FrameBufferMemory();
  FrameBufferMemory(const FrameBufferMemory &) = delete;
  FrameBufferMemory &operator=(const FrameBufferMemory &) = delete;
  FrameBufferMemory(FrameBufferMemory &&Other) noexcept;
  FrameBufferMemory &operator=(FrameBufferMemory &&Other) noexcept;

  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels() const { return Base; }
  std::size_t PixelCount() const { return Count; }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL &operator[](std::size_t Index) const { return Base[Index]; }

private:
  void Release();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Base = nullptr;
  std::size_t Count = 0;
};

} // namespace hostdxe::console
