// SPDX-License-Identifier: MIT
//
// Opaque keys for the objects the platform hands to firmware (handles,
// events, notify registrations, HII handles). A key is a tag in the upper
// bits and a serial number that is never reused, so a stale key can never
// alias a newer object and a forged or stray pointer is recognised by its
// tag and by the lookup that follows. Keys are multiples of 16 so firmware
// that stores them in pointer-typed fields never sees a misaligned value.
#pragma once

#include <cstdint>

namespace hostdxe {

enum class KeyKind : std::uint64_t {
  Handle = 0x4844,       // "HD"
  Event = 0x4556,        // "EV"
  Registration = 0x5247, // "RG"
  HiiHandle = 0x4849,    // "HI"
};

class KeySource {
public:
  explicit KeySource(KeyKind Kind) : Tag(static_cast<std::uint64_t>(Kind) << 40) {}

  std::uint64_t Next() { return Tag | (++Serial << 4); }

  // True when Value carries this source's tag; the owner still has to look
  // the key up, since a tagged value may be stale.
  bool Owns(std::uint64_t Value) const {
    return (Value & ~((std::uint64_t{1} << 40) - 1)) == Tag && (Value & 0xF) == 0;
  }

private:
  std::uint64_t Tag;
  std::uint64_t Serial = 0;
};

template <typename Pointer> std::uint64_t KeyOf(Pointer Value) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(Value));
}

template <typename Pointer> Pointer FromKey(std::uint64_t Key) {
  return reinterpret_cast<Pointer>(static_cast<std::uintptr_t>(Key));
}

} // namespace hostdxe
