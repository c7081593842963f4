// SPDX-License-Identifier: MIT
//
// Reading device paths given on the command line: hexadecimal text or the
// bytes of a file, and a description of the first fault of a malformed path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hostdxe::tool {

// An input that cannot be used; what() names the input and the fault.
class InputError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Hex digits of either case, two per byte, high nibble first. Blanks between
// digits and one leading "0x" are allowed. Throws InputError naming the
// offending character and its position.
std::vector<std::uint8_t> ParseHexBytes(std::string_view Hex);

// "@FILE" reads the file (at most what a device path in a variable can
// take; throws InputFileError), anything else is hexadecimal text.
std::vector<std::uint8_t> ReadDevicePathArgument(std::string_view Argument);

// Walks the nodes of Bytes the way the firmware's well-formedness check does
// and describes the first fault (with its byte offset), or nullopt when the
// bytes hold exactly one well-formed path. Bytes after the end-of-path node
// count as a fault too.
std::optional<std::string> DescribeDevicePathFault(std::span<const std::uint8_t> Bytes);

// UCS-2 text (zero-terminated) as UTF-8; unpaired surrogates become U+FFFD.
std::string Ucs2ToUtf8(const char16_t *Text);

} // namespace hostdxe::tool
