// SPDX-License-Identifier: MIT
//
// A stored Boot#### as the boot report reads it: outside input, every read
// bounded by the variable's bytes. What the report compares (the
// attributes, the description, the first device path) and why the firmware
// would find the option malformed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hostdxe::tool {

struct StoredOption {
  std::uint32_t Attributes = 0;
  std::string Description;        // UTF-8
  std::vector<std::uint8_t> Path; // the whole FilePathList
  // Why the firmware cannot use the option (the layout does not fit its
  // size, the first path is cut short or holds a node of no known type);
  // empty for a well-formed one.
  std::string Malformed;

  bool Active() const { return (Attributes & 1) != 0; }
};

StoredOption ReadStoredOption(std::span<const std::uint8_t> Data);

// "Boot0005" for 5, and whether a name is one of that form (upper case).
std::string BootOptionName(std::uint16_t Number);
bool IsBootOptionName(const std::string &Name);
// A Boot#### name with digits of either case, as OS tools may store one,
// and the upper-case name of its number.
bool IsStoredOptionName(const std::string &Name);
std::string UpperCaseOptionName(const std::string &Name);

// The option numbers of an order variable's bytes (an odd last byte is
// ignored), and their names joined by ", "; "(empty)" for none.
std::vector<std::uint16_t> OrderNumbers(std::span<const std::uint8_t> Bytes);
std::string OrderText(const std::vector<std::uint16_t> &Numbers);

// The first path's hard-drive node (the 42 bytes of the node), if any.
std::optional<std::vector<std::uint8_t>> HardDriveNode(std::span<const std::uint8_t> Path);
// The name in the first path's last file-path node, if any ("\EFI\x.efi").
std::optional<std::string> FileName(std::span<const std::uint8_t> Path);

// What makes two loader paths the same to the firmware: from the
// hard-drive node on, with the file name compared without case; the whole
// path for a path without a hard-drive node.
std::string LoaderKey(std::span<const std::uint8_t> Path);

} // namespace hostdxe::tool
