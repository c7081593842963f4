// SPDX-License-Identifier: MIT
//
// A boot's story in words (the indented lines of `hostdxe boot`'s report)
// and as JSON (the members of a boot in --json). The story itself is
// BootStory.h; nothing here judges what the boot did.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/hostdxe/BootStory.h"

namespace hostdxe::tool {

std::vector<std::string> StoryLines(const BootStory &Story);
nlohmann::json StoryJson(const BootStory &Story);

// "\EFI\debian\shimx64.efi (Authenticode SHA-256 <hex>)": an image by its
// file and the digest db and dbx list; the file's SHA-256 when the
// Authenticode digest is unknown.
std::string ImageWords(const LaunchedImage &Image);
nlohmann::json ImageJson(const LaunchedImage &Image);

} // namespace hostdxe::tool
