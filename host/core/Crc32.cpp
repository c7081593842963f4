// SPDX-License-Identifier: MIT
#include "host/core/Crc32.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace hostdxe {

namespace {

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

constexpr std::array<std::uint32_t, 256> Table = MakeTable();

std::uint32_t HeaderCrc(const EFI_TABLE_HEADER *Header, std::size_t MaxTableBytes) {
  std::size_t Size = std::min<std::size_t>(Header->HeaderSize, MaxTableBytes);
  Size = std::max(Size, sizeof(EFI_TABLE_HEADER));
  std::vector<std::uint8_t> Copy(Size);
  std::memcpy(Copy.data(), Header, Size);
  std::memset(Copy.data() + OFFSET_OF(EFI_TABLE_HEADER, CRC32), 0, sizeof(UINT32));
  return Crc32(Copy);
}

} // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> Data) {
  std::uint32_t Crc = 0xFFFFFFFFU;
  for (std::uint8_t Byte : Data) {
    Crc = Table[(Crc ^ Byte) & 0xFF] ^ (Crc >> 8);
  }
  return Crc ^ 0xFFFFFFFFU;
}

void RefreshTableCrc(EFI_TABLE_HEADER *Header, std::size_t MaxTableBytes) {
  Header->CRC32 = HeaderCrc(Header, MaxTableBytes);
}

bool TableCrcValid(const EFI_TABLE_HEADER *Header, std::size_t MaxTableBytes) {
  return Header->CRC32 == HeaderCrc(Header, MaxTableBytes);
}

} // namespace hostdxe
