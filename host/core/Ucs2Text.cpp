// SPDX-License-Identifier: MIT
#include "host/core/Ucs2Text.h"

namespace hostdxe {

namespace {

// Converts between 16-bit firmware characters and UTF-8, one character at a time. Ucs2ToUtf8 and
// Utf8ToUcs2 refuse what has no exact counterpart, so a name that converts can be converted back
// unchanged, while Ucs2ToDisplay substitutes and may lose the original. AppendUtf8 needs no
// four-byte form, as its callers pass at most 0xFFFF.
bool IsSurrogate(char32_t Character) {
  return Character >= 0xD800 && Character <= 0xDFFF;
}

void AppendUtf8(std::string &Out, char32_t Character) {
  if (Character < 0x80) {
    Out += static_cast<char>(Character);
  } else if (Character < 0x800) {
    Out += static_cast<char>(0xC0 | (Character >> 6));
    Out += static_cast<char>(0x80 | (Character & 0x3F));
  } else {
    // The 16 bits are split 4, 6 and 6: U+20AC becomes E2 82 AC.
    Out += static_cast<char>(0xE0 | (Character >> 12));
    Out += static_cast<char>(0x80 | ((Character >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Character & 0x3F));
  }
}

} // namespace

std::optional<std::string> Ucs2ToUtf8(std::u16string_view Text) {
  std::string Out;
  for (char16_t Unit : Text) {
    if (IsSurrogate(Unit)) {
      return std::nullopt;
    }
    AppendUtf8(Out, Unit);
  }
  return Out;
}

std::string Ucs2ToDisplay(std::u16string_view Text) {
  std::string Out;
  for (char16_t Unit : Text) {
    AppendUtf8(Out, IsSurrogate(Unit) ? char32_t{0xFFFD} : char32_t{Unit});
  }
  return Out;
}

std::optional<std::u16string> Utf8ToUcs2(std::string_view Text) {
  std::u16string Out;
  for (std::size_t Index = 0; Index < Text.size();) {
    auto Lead = static_cast<unsigned char>(Text[Index]);
    // Length 0 marks a stray continuation byte or the lead of a four-byte character, which would
    // not fit in 16 bits.
    std::size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : 0;
    if (Length == 0 || Index + Length > Text.size()) {
      return std::nullopt;
    }
    char32_t Character = Length == 1 ? Lead : Length == 2 ? (Lead & 0x1F) : (Lead & 0x0F);
    for (std::size_t Next = 1; Next < Length; ++Next) {
      auto Continuation = static_cast<unsigned char>(Text[Index + Next]);
      if ((Continuation & 0xC0) != 0x80) {
        return std::nullopt;
      }
      Character = Character << 6 | (Continuation & 0x3F);
    }
    // C1 81 would decode to 0x41, a second spelling of "A".
    bool Overlong = (Length == 2 && Character < 0x80) || (Length == 3 && Character < 0x800);
    if (Overlong || IsSurrogate(Character)) {
      return std::nullopt;
    }
    Out += static_cast<char16_t>(Character);
    Index += Length;
  }
  return Out;
}

} // namespace hostdxe
