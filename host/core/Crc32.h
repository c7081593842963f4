// SPDX-License-Identifier: MIT
//
// The CRC-32 of UEFI table headers and CalculateCrc32 (IEEE 802.3:
// reflected polynomial 0xEDB88320, initial value and final XOR all ones).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "uefi/Uefi.h"

namespace hostdxe {

namespace detail {

constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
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

inline constexpr std::array<std::uint32_t, 256> Crc32Table = MakeCrc32Table();

} // namespace detail

// Inline so that libraries which do not link the core (the storage parsers
// and their fuzzers) share this one implementation.
inline std::uint32_t Crc32(std::span<const std::uint8_t> Data) {
  std::uint32_t Crc = 0xFFFFFFFFU;
  for (std::uint8_t Byte : Data) {
    Crc = detail::Crc32Table[(Crc ^ Byte) & 0xFF] ^ (Crc >> 8);
  }
  return Crc ^ 0xFFFFFFFFU;
}

// Recomputes Header->CRC32 over HeaderSize bytes with the field zeroed.
// HeaderSize is the table's own; it is trusted only up to MaxTableBytes.
void RefreshTableCrc(EFI_TABLE_HEADER *Header, std::size_t MaxTableBytes);

// True when Header->CRC32 matches its contents.
bool TableCrcValid(const EFI_TABLE_HEADER *Header, std::size_t MaxTableBytes);

} // namespace hostdxe
