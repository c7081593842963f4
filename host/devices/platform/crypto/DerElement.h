// SPDX-License-Identifier: MIT
//
// One DER element read from outside bytes: its tag, its whole encoding and
// its content, each bounded by the bytes given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace hostdxe::crypto {

struct DerElement {
  int Tag = 0;
  std::span<const std::uint8_t> Whole;
  std::span<const std::uint8_t> Content;
};

// The element at the start of Bytes; nothing for an error, an indefinite
// length or a length that passes the end.
std::optional<DerElement> ReadElement(std::span<const std::uint8_t> Bytes);

} // namespace hostdxe::crypto
