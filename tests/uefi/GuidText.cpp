// SPDX-License-Identifier: MIT
#include "tests/uefi/GuidText.h"

#include <cctype>
#include <stdexcept>
#include <string>

namespace hostdxe::test {
namespace {

// Folds the digits most significant first, so "1F" gives 1 * 16 + 15 = 31, and takes either letter
// case. Text is the whole GUID, passed only so that the exception can quote it. Nothing checks for
// overflow: the longest field a caller passes is eight digits.
unsigned long long HexField(std::string_view Text, std::string_view Field) {
  unsigned long long Value = 0;
  for (char Digit : Field) {
    const auto Lower = static_cast<char>(std::tolower(static_cast<unsigned char>(Digit)));
    unsigned DigitValue = 0;
    if (Lower >= '0' && Lower <= '9') {
      DigitValue = static_cast<unsigned>(Lower - '0');
    } else if (Lower >= 'a' && Lower <= 'f') {
      DigitValue = static_cast<unsigned>(Lower - 'a' + 10);
    } else {
      throw std::invalid_argument("not a GUID (bad hex digit): " + std::string(Text));
    }
    Value = Value * 16 + DigitValue;
  }
  return Value;
}

} // namespace

EFI_GUID ParseGuidText(std::string_view Text) {
  // The size is tested first, so the four indexed reads stay in range even for empty text. A stray
  // hyphen elsewhere passes here and is refused by HexField as a bad digit.
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' ||
      Text[23] != '-') {
    throw std::invalid_argument("not a GUID (want 8-4-4-4-12): " + std::string(Text));
  }
  EFI_GUID Guid{};
  Guid.Data1 = static_cast<UINT32>(HexField(Text, Text.substr(0, 8)));
  Guid.Data2 = static_cast<UINT16>(HexField(Text, Text.substr(9, 4)));
  Guid.Data3 = static_cast<UINT16>(HexField(Text, Text.substr(14, 4)));
  // The last two groups are a byte string in text order.
  const std::string Tail = std::string(Text.substr(19, 4)) + std::string(Text.substr(24, 12));
  // With the tail "AA0D00E098032B8C", Data4[0] becomes 0xAA and Data4[7] 0x8C.
  for (unsigned Index = 0; Index < 8; Index++) {
    Guid.Data4[Index] =
        static_cast<UINT8>(HexField(Text, std::string_view(Tail).substr(Index * 2, 2)));
  }
  return Guid;
}

} // namespace hostdxe::test
