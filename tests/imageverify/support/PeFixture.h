// SPDX-License-Identifier: MIT
//
// Builds small PE32 and PE32+ images for the digest and header tests:
// sections laid out in any file order, empty sections, bytes after the
// sections and an optional certificate table at the end of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TemporaryDirectory.h"

namespace hostdxe::testing {

struct PeFixtureSection {
  std::uint32_t RawSize = 0x200;
  // Position of the section's raw data in the file, counted among the
  // non-empty sections; sections are laid out in this order.
  int FileSlot = 0;
  std::uint8_t Fill = 0xCC;
};

struct PeFixture {
  bool Pe32Plus = true;
  std::uint16_t Machine = 0x8664;
  std::uint32_t RvaCount = 16;
  std::vector<PeFixtureSection> Sections = std::vector<PeFixtureSection>(1);
  std::vector<std::uint8_t> Trailing;    // bytes after the last section
  std::vector<std::uint8_t> Certificate; // the certificate table, appended last

  std::vector<std::uint8_t> Build() const;
};

// Offsets inside a fixture built with Build().
constexpr std::uint32_t FixtureNtOffset = 0x80;
std::uint32_t FixtureOptionalHeaderOffset();
std::uint32_t FixtureSecurityEntryOffset(bool Pe32Plus);

void PutUint16(std::vector<std::uint8_t> &Bytes, std::size_t Offset, std::uint16_t Value);
void PutUint32(std::vector<std::uint8_t> &Bytes, std::size_t Offset, std::uint32_t Value);

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path &Path);
// Runs a shell command and returns its standard output.
std::string RunCommand(const std::string &Command);

} // namespace hostdxe::testing
