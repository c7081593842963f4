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

// Eight tables, so that the loop takes eight bytes a step (partition entry
// arrays of 16 KiB are checked on every disk a boot connects).
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeCrc32Tables() {
  std::array<std::array<std::uint32_t, 256>, 8> Tables{};
  for (std::uint32_t Index = 0; Index < 256; Index++) {
    std::uint32_t Value = Index;
    for (int Bit = 0; Bit < 8; Bit++) {
      Value = (Value & 1) ? (Value >> 1) ^ 0xEDB88320U : Value >> 1;
    }
    Tables[0][Index] = Value;
  }
  for (std::uint32_t Index = 0; Index < 256; Index++) {
    for (std::size_t Table = 1; Table < 8; Table++) {
      const std::uint32_t Previous = Tables[Table - 1][Index];
      Tables[Table][Index] = (Previous >> 8) ^ Tables[0][Previous & 0xFF];
    }
  }
  return Tables;
}

inline constexpr std::array<std::array<std::uint32_t, 256>, 8> Crc32Tables = MakeCrc32Tables();

} // namespace detail

// Inline so that libraries which do not link the core (the storage parsers
// and their fuzzers) share this one implementation.
inline std::uint32_t Crc32(std::span<const std::uint8_t> Data) {
  const auto &T = detail::Crc32Tables;
  std::uint32_t Crc = 0xFFFFFFFFU;
  std::size_t Index = 0;
  for (; Index + 8 <= Data.size(); Index += 8) {
    const std::uint32_t Low = Crc ^ (static_cast<std::uint32_t>(Data[Index]) |
                                     static_cast<std::uint32_t>(Data[Index + 1]) << 8 |
                                     static_cast<std::uint32_t>(Data[Index + 2]) << 16 |
                                     static_cast<std::uint32_t>(Data[Index + 3]) << 24);
    Crc = T[7][Low & 0xFF] ^ T[6][(Low >> 8) & 0xFF] ^ T[5][(Low >> 16) & 0xFF] ^ T[4][Low >> 24] ^
          T[3][Data[Index + 4]] ^ T[2][Data[Index + 5]] ^ T[1][Data[Index + 6]] ^
          T[0][Data[Index + 7]];
  }
  for (; Index < Data.size(); Index++) {
    Crc = T[0][(Crc ^ Data[Index]) & 0xFF] ^ (Crc >> 8);
  }
  return Crc ^ 0xFFFFFFFFU;
}

// Recomputes Header->CRC32 over HeaderSize bytes with the field zeroed.
// HeaderSize is the table's own; it is trusted only up to MaxTableBytes.
void RefreshTableCrc(EFI_TABLE_HEADER *Header, std::size_t MaxTableBytes);

// True when Header->CRC32 matches its contents.
bool TableCrcValid(const EFI_TABLE_HEADER *Header, std::size_t MaxTableBytes);

} // namespace hostdxe
