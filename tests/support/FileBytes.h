// SPDX-License-Identifier: MIT
//
// A test's files read and written whole, as bytes: a file that cannot be
// read or written fails the test that asked, naming the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace hostdxe::testing {

inline std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path &Path) {
  std::ifstream Stream(Path, std::ios::binary);
  std::vector<std::uint8_t> Bytes(std::filesystem::file_size(Path));
  Stream.read(reinterpret_cast<char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  if (!Stream) {
    throw std::runtime_error(Path.string() + ": cannot read");
  }
  return Bytes;
}

inline void WriteFileBytes(const std::filesystem::path &Path,
                           const std::vector<std::uint8_t> &Bytes) {
  std::ofstream Stream(Path, std::ios::binary);
  Stream.write(reinterpret_cast<const char *>(Bytes.data()),
               static_cast<std::streamsize>(Bytes.size()));
  if (!Stream) {
    throw std::runtime_error(Path.string() + ": cannot write");
  }
}

} // namespace hostdxe::testing
