// SPDX-License-Identifier: MIT
#include "host/devices/legacy/RealModeMemory.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

namespace hostdxe::legacy {

namespace {
// At most one window exists at a time: there is one first megabyte.
bool WindowTaken = false;
} // namespace

RealModeMemory::RealModeMemory() {
  if (WindowTaken) {
    throw std::runtime_error("legacy BIOS: the real-mode window is already in use");
  }
  void *Want = reinterpret_cast<void *>(WindowBase);
  // MAP_FIXED_NOREPLACE fails instead of replacing a mapping that is already there.
  void *Got = ::mmap(Want, WindowSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // Kernels that don't know the flag treat the address as a hint and may map elsewhere, so the
  // result is compared too.
  if (Got == MAP_FAILED || Got != Want) {
    if (Got != MAP_FAILED) {
      ::munmap(Got, WindowSize);
    }
    throw std::runtime_error("legacy BIOS: cannot map real-mode memory at 0xE0000 (check "
                             "vm.mmap_min_addr)");
  }
  WindowTaken = true;
}

RealModeMemory::~RealModeMemory() {
  ::munmap(reinterpret_cast<void *>(WindowBase), WindowSize);
  WindowTaken = false;
}

std::optional<RealModeAddress> RealModeMemory::PlaceString(std::string_view Text) {
  // Used never exceeds WindowSize, so the subtraction cannot wrap.
  if (Text.size() + 1 > WindowSize - Used) {
    return std::nullopt;
  }
  auto *Window = reinterpret_cast<char *>(WindowBase);
  std::memcpy(Window + Used, Text.data(), Text.size());
  Window[Used + Text.size()] = 0;
  // The segment is 0xE000. After "ABC" at offset 0 the next string gets offset 4. Each string
  // takes at least its zero byte, so an accepted offset is at most 0xFFFF and fits 16 bits.
  RealModeAddress Address{static_cast<std::uint16_t>(WindowBase >> 4),
                          static_cast<std::uint16_t>(Used)};
  Used += Text.size() + 1;
  return Address;
}

} // namespace hostdxe::legacy
