// SPDX-License-Identifier: MIT
//
// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes: tests leave nothing behind, even
// when an assertion ends them early.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace hostdxe::testing {

class TemporaryDirectory {
public:
  // The directory's name starts with Prefix ("hostdxe-storage" gives
  // /tmp/hostdxe-storage-XXXXXX).
  explicit TemporaryDirectory(std::string_view Prefix = "hostdxe-test") {
    std::string Pattern =
        (std::filesystem::temp_directory_path() / (std::string(Prefix) + "-XXXXXX")).string();
    if (::mkdtemp(Pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary directory from " + Pattern);
    }
    Root = Pattern;
  }
  ~TemporaryDirectory() {
    std::error_code Ignored;
    std::filesystem::remove_all(Root, Ignored);
  }
  TemporaryDirectory(const TemporaryDirectory &) = delete;
  TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;

  const std::filesystem::path &Path() const { return Root; }
  std::filesystem::path operator/(const std::string &Name) const { return Root / Name; }

  // Writes Bytes to the file Name in the directory and returns its path.
  std::filesystem::path Write(const std::string &Name,
                              const std::vector<std::uint8_t> &Bytes) const {
    std::filesystem::path File = Root / Name;
    std::ofstream Out(File, std::ios::binary);
    Out.write(reinterpret_cast<const char *>(Bytes.data()),
              static_cast<std::streamsize>(Bytes.size()));
    if (!Out) {
      throw std::runtime_error("cannot write " + File.string());
    }
    return File;
  }

private:
  std::filesystem::path Root;
};

} // namespace hostdxe::testing
