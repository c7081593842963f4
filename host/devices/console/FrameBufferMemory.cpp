// SPDX-License-Identifier: MIT
#include "host/devices/console/FrameBufferMemory.h"

#include <new>
#include <utility>

#include <sys/mman.h>

namespace hostdxe::console {

namespace {
// Owns an anonymous private mapping that holds a frame buffer's pixels. The constructor maps it
// and Release unmaps it, and both derive the length from the pixel count through this function, so
// the two lengths agree even for 0 pixels.
std::size_t BytesOf(std::size_t Pixels) {
  // A mode of no pixels still gets a page, so the base is never null.
  return (Pixels == 0 ? 1 : Pixels) * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
}
} // namespace

FrameBufferMemory::FrameBufferMemory(std::size_t Pixels) {
  void *Mapped =
      ::mmap(nullptr, BytesOf(Pixels), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Mapped == MAP_FAILED) {
    throw std::bad_alloc();
  }
  Base = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(Mapped);
  Count = Pixels;
}

FrameBufferMemory::~FrameBufferMemory() {
  Release();
}

// The source is left with a null base, so its destructor unmaps nothing.
FrameBufferMemory::FrameBufferMemory(FrameBufferMemory &&Other) noexcept
    : Base(std::exchange(Other.Base, nullptr)), Count(std::exchange(Other.Count, 0)) {}

FrameBufferMemory &FrameBufferMemory::operator=(FrameBufferMemory &&Other) noexcept {
  if (this != &Other) {
    Release();
    Base = std::exchange(Other.Base, nullptr);
    Count = std::exchange(Other.Count, 0);
  }
  return *this;
}

// Clearing Base makes a second call harmless, and Count must stay intact until the length has been
// computed.
void FrameBufferMemory::Release() {
  if (Base != nullptr) {
    ::munmap(Base, BytesOf(Count));
    Base = nullptr;
    Count = 0;
  }
}

} // namespace hostdxe::console
