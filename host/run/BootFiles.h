// SPDX-License-Identifier: MIT
//
// Files a run writes once per boot (a chart, a screenshot) are named after
// the file the user gave, with the boot's number before the extension:
// shot.png becomes shot-1.png, shot-2.png, ...
#pragma once

#include <filesystem>
#include <string>

namespace hostdxe {

inline std::filesystem::path FileOfBoot(const std::filesystem::path &File, unsigned Boot) {
  return File.parent_path() /
         (File.stem().string() + "-" + std::to_string(Boot) + File.extension().string());
}

} // namespace hostdxe
