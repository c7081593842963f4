// SPDX-License-Identifier: MIT
//
// The --nvram store of boot and enroll: a directory of variable files,
// created when missing.
#pragma once

#include <filesystem>
#include <string_view>

namespace hostdxe::tool {

// Makes Directory when it is missing. A path that is something else than a
// directory is a bad input (exit 3), one that cannot be created a failure
// (exit 1); either ends the command with a message naming it.
void MakeStoreDirectory(std::string_view Command, const std::filesystem::path &Directory);

} // namespace hostdxe::tool
