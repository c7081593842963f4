// SPDX-License-Identifier: MIT
#include <array>

#include "host/devices/storage/Bytes.h"

namespace hostdxe::storage {

namespace {

// Computes the reflected CRC-32 a byte at a time from a 256-entry table built at compile time. The
// register starts as all ones and is inverted at the end, so an empty span gives 0.
constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> Table{};
  for (std::uint32_t Index = 0; Index < 256; Index++) {
    std::uint32_t Value = Index;
    for (int Bit = 0; Bit < 8; Bit++) {
      Value = (Value & 1) ? (Value >> 1) ^ 0xEDB88320U : Value >> 1;
    }
    Table[Index] = Value;
  }
  return Table;
}

constexpr auto Table = MakeTable();

} // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> Bytes) {
  std::uint32_t Crc = 0xFFFFFFFFU;
  for (std::uint8_t Byte : Bytes) {
    Crc = Table[(Crc ^ Byte) & 0xFF] ^ (Crc >> 8);
  }
  return Crc ^ 0xFFFFFFFFU;
}

} // namespace hostdxe::storage
