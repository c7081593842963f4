// SPDX-License-Identifier: MIT
//
// Builds HII package lists in the wire layout, for images that carry
// strings and for tests: one string package per language, strings numbered
// from 1 as given, each in its own UCS-2 block, then the end package.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/Guid.h"

namespace hostdxe {

class HiiPackageBuilder {
public:
  explicit HiiPackageBuilder(const EFI_GUID &PackageListGuid) : Guid(PackageListGuid) {}

  HiiPackageBuilder &Strings(std::string Language, std::vector<std::u16string> Texts);

  // The package list bytes. They are returned as 64-bit words so that the
  // header is aligned when a caller hands the data out as a pointer;
  // ByteSize() tells how many bytes of it are the list.
  std::vector<std::uint64_t> Build() const;
  std::size_t ByteSize() const;

private:
  std::vector<std::uint8_t> Bytes() const;

  EFI_GUID Guid;
  std::vector<std::pair<std::string, std::vector<std::u16string>>> Languages;
};

} // namespace hostdxe
