// SPDX-License-Identifier: MIT
#include "host/core/GuidText.h"

#include <cstdio>

namespace hostdxe {

// Converts GUIDs to and from their 36-character text form. Both directions treat Data1, Data2 and
// Data3 as numbers written with the most significant digit first and Data4 as plain bytes, so
// parsing formatted text gives back the same GUID on a host of either byte order.
std::string FormatGuid(const EFI_GUID &Guid) {
  // 32 digits, 4 dashes and the terminating null.
  char Text[37];
  std::snprintf(Text, sizeof(Text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

std::optional<EFI_GUID> ParseGuid(std::string_view Text) {
  if (Text.size() != 36) {
    return std::nullopt;
  }
  std::uint8_t Digits[16];
  std::size_t Count = 0;
  for (std::size_t Index = 0; Index < Text.size();) {
    if (Index == 8 || Index == 13 || Index == 18 || Index == 23) {
      if (Text[Index] != '-') {
        return std::nullopt;
      }
      ++Index;
      continue;
    }
    auto Nibble = [](char Character) -> int {
      if (Character >= '0' && Character <= '9') {
        return Character - '0';
      }
      if (Character >= 'a' && Character <= 'f') {
        return Character - 'a' + 10;
      }
      if (Character >= 'A' && Character <= 'F') {
        return Character - 'A' + 10;
      }
      return -1;
    };
    int High = Nibble(Text[Index]);
    // The length check and the even-sized digit groups keep Index + 1 inside the text; the last
    // pair is at 34 and 35.
    int Low = Nibble(Text[Index + 1]);
    if (High < 0 || Low < 0) {
      return std::nullopt;
    }
    // "a7" gives High 10 and Low 7, stored as 0xa7.
    Digits[Count++] = static_cast<std::uint8_t>(High << 4 | Low);
    Index += 2;
  }
  EFI_GUID Guid{};
  Guid.Data1 = static_cast<UINT32>(Digits[0]) << 24 | static_cast<UINT32>(Digits[1]) << 16 |
               static_cast<UINT32>(Digits[2]) << 8 | Digits[3];
  Guid.Data2 = static_cast<UINT16>(Digits[4] << 8 | Digits[5]);
  Guid.Data3 = static_cast<UINT16>(Digits[6] << 8 | Digits[7]);
  for (int Index = 0; Index < 8; ++Index) {
    Guid.Data4[Index] = Digits[8 + Index];
  }
  return Guid;
}

} // namespace hostdxe
