// SPDX-License-Identifier: MIT
//
// Little-endian field access into on-disk records. Every read is checked
// against the record, so a field offset taken from outside data cannot
// leave the buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "host/core/Crc32.h"
#include "host/devices/storage/StorageError.h"

namespace hostdxe::storage {

// Reads and writes integers one byte at a time, so neither the host's byte order nor the alignment
// of the record matters. The Le readers go through CheckField, which reports a field that does not
// fit through ThrowCorrupted; Le64 is checked as two 32-bit halves. The Put writers build on
// Put16, low half first, and do not call CheckField, so their caller must supply a span with room
// for the whole field.
inline void CheckField(std::span<const std::uint8_t> Bytes, std::size_t Offset, std::size_t Size) {
  // Comparing with the space left avoids overflow in Offset + Size. In a 512-byte record a 4-byte
  // field fits at 508 but not at 509.
  if (Offset > Bytes.size() || Size > Bytes.size() - Offset) {
    ThrowCorrupted("field at offset " + std::to_string(Offset) + " passes the end of a " +
                   std::to_string(Bytes.size()) + "-byte record");
  }
}

inline std::uint8_t Le8(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  CheckField(Bytes, Offset, 1);
  return Bytes[Offset];
}

inline std::uint16_t Le16(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  CheckField(Bytes, Offset, 2);
  return static_cast<std::uint16_t>(Bytes[Offset] | (Bytes[Offset + 1] << 8));
}

inline std::uint32_t Le32(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  CheckField(Bytes, Offset, 4);
  // Widening before the shift keeps a top byte of 0x80 or more out of a signed int's sign bit.
  // Bytes 78 56 34 12 give 0x12345678.
  return static_cast<std::uint32_t>(Bytes[Offset]) |
         (static_cast<std::uint32_t>(Bytes[Offset + 1]) << 8) |
         (static_cast<std::uint32_t>(Bytes[Offset + 2]) << 16) |
         (static_cast<std::uint32_t>(Bytes[Offset + 3]) << 24);
}

inline std::uint64_t Le64(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  return Le32(Bytes, Offset) | (static_cast<std::uint64_t>(Le32(Bytes, Offset + 4)) << 32);
}

inline void Put16(std::span<std::uint8_t> Bytes, std::size_t Offset, std::uint16_t Value) {
  Bytes[Offset] = static_cast<std::uint8_t>(Value);
  Bytes[Offset + 1] = static_cast<std::uint8_t>(Value >> 8);
}

inline void Put32(std::span<std::uint8_t> Bytes, std::size_t Offset, std::uint32_t Value) {
  Put16(Bytes, Offset, static_cast<std::uint16_t>(Value));
  Put16(Bytes, Offset + 2, static_cast<std::uint16_t>(Value >> 16));
}

inline void Put64(std::span<std::uint8_t> Bytes, std::size_t Offset, std::uint64_t Value) {
  Put32(Bytes, Offset, static_cast<std::uint32_t>(Value));
  Put32(Bytes, Offset + 4, static_cast<std::uint32_t>(Value >> 32));
}

// GPT headers and entry arrays carry the same CRC-32 as UEFI tables.
using hostdxe::Crc32;

} // namespace hostdxe::storage
