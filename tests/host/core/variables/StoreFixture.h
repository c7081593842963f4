// SPDX-License-Identifier: MIT
//
// A fresh store directory per test, removed afterwards.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FileBytes.h"
#include "tests/support/TemporaryDirectory.h"
#include "uefi/Uefi.h"

namespace hostdxe::testing {

inline constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
inline constexpr EFI_GUID VendorGuid =
    EFI_GUID_VALUE(0x7B59104A, 0xC00D, 0x4158, 0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15);

class StoreDirectory : public ::testing::Test {
protected:
  StoreDirectory() : Dir(Directory.Path()) {}

  void WriteRaw(const std::string &FileName, const std::vector<std::uint8_t> &Bytes) const {
    WriteFileBytes(Dir / FileName, Bytes);
  }
  std::vector<std::uint8_t> ReadRaw(const std::string &FileName) const {
    return ReadFileBytes(Dir / FileName);
  }
  // The store's files as OS tools list them (without the store's own
  // directory of file updates).
  std::vector<std::string> FileNames() const { return Listing(Dir, UpdateDirectoryName); }
  // The file updates in flight, or left by a writer that was cut short.
  std::vector<std::string> Updates() const {
    return std::filesystem::exists(Dir / UpdateDirectoryName) ? Listing(Dir / UpdateDirectoryName)
                                                              : std::vector<std::string>{};
  }

  static constexpr const char *UpdateDirectoryName = ".hostdxe-updates";

  TemporaryDirectory Directory{"hostdxe-store"};
  std::filesystem::path Dir;

private:
  static std::vector<std::string> Listing(const std::filesystem::path &Directory,
                                          const std::string &Without = {}) {
    std::vector<std::string> Names;
    for (const auto &File : std::filesystem::directory_iterator(Directory)) {
      if (File.path().filename() != Without) {
        Names.push_back(File.path().filename().string());
      }
    }
    std::sort(Names.begin(), Names.end());
    return Names;
  }
};

} // namespace hostdxe::testing
