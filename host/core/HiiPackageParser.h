// SPDX-License-Identifier: MIT
//
// Reads the string packages of an HII package list. The list comes from a
// driver image, so it is outside input: the package list length, every
// package length and every string block are checked against what encloses
// them before they are read, and anything that does not fit is refused with
// the offset where it went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "uefi/Protocol/Hii.h"

namespace hostdxe {

// Largest package list accepted (the 32-bit length allows far more).
inline constexpr std::size_t MaxHiiPackageListBytes = 16 * 1024 * 1024;

struct HiiStringPackage {
  std::string Language; // the RFC 4646 tag, as the package spells it
  std::map<EFI_STRING_ID, std::u16string> Strings;
};

struct HiiPackageListContent {
  EFI_GUID Guid{};
  std::vector<HiiStringPackage> StringPackages;
  std::vector<std::uint8_t> Bytes; // the whole list, as registered
};

struct HiiParseResult {
  std::optional<HiiPackageListContent> Content;
  std::string Error; // when Content is empty: what was wrong and where
};

// Parses a package list whose header claims its own length; Available is
// how many bytes the caller can vouch for (the list is cut off there).
HiiParseResult ParseHiiPackageList(std::span<const std::uint8_t> Available);

} // namespace hostdxe
