// SPDX-License-Identifier: MIT
//
// A window of the first megabyte at its real address in the host process,
// so that firmware code that turns a segment:offset pair into a pointer
// (segment * 16 + offset) reads what the legacy BIOS put there. The window
// is the BIOS extension area 0xE0000-0xEFFFF, mapped with mmap at that fixed
// address without replacing anything already mapped; see
// docs/decisions/0015-legacy-bios-memory.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hostdxe::legacy {

struct RealModeAddress {
  std::uint16_t Segment = 0;
  std::uint16_t Offset = 0;
};

class RealModeMemory {
public:
  static constexpr std::uintptr_t WindowBase = 0xE0000;
  static constexpr std::size_t WindowSize = 0x10000;

  // Throws std::runtime_error when the window cannot be mapped (the address
  // is in use or below the kernel's lowest mappable address).
  RealModeMemory();
  ~RealModeMemory();
  RealModeMemory(const RealModeMemory &) = delete;
  RealModeMemory &operator=(const RealModeMemory &) = delete;

  // Copies Text and a terminating zero into the window; nullopt when it is
  // full.
  std::optional<RealModeAddress> PlaceString(std::string_view Text);

private:
  std::size_t Used = 0;
};

} // namespace hostdxe::legacy
