// SPDX-License-Identifier: MIT
#include "tools/hostdxe/DriverFiles.h"

#include <string>

namespace hostdxe::tool {

std::filesystem::path DefaultDriverDirectory() {
  std::error_code Error;
  std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Error);
  if (Error) {
    return "drivers";
  }
  return Self.parent_path().parent_path().parent_path() / "drivers";
}

std::vector<std::filesystem::path> DriverModules(const std::filesystem::path &Directory,
                                                 bool SharedModules) {
  std::vector<std::filesystem::path> Modules;
  for (const char *Name : {"ImageVerify", "BootSelect"}) {
    const std::filesystem::path File =
        Directory / (std::string(Name) + (SharedModules ? ".so" : ".efi"));
    if (std::filesystem::exists(File)) {
      Modules.push_back(File);
    }
  }
  return Modules;
}

} // namespace hostdxe::tool
