// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the HII package list reader, which sees package
// lists straight from driver images.
#include <cstddef>
#include <cstdint>
#include <span>

#include "host/core/HiiPackageParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  hostdxe::ParseHiiPackageList(std::span<const std::uint8_t>(Data, Size));
  return 0;
}
