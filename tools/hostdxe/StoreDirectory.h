// SPDX-License-Identifier: MIT
//
// The --nvram store of boot, add-option and enroll: a directory of variable
// files, created when missing, and locked for the length of a run.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "host/core/variables/StoreLock.h"

namespace hostdxe::tool {

// Makes Directory when it is missing. A path that is something else than a
// directory is a bad input (exit 3), one that cannot be created a failure
// (exit 1); either ends the command with a message naming it.
void MakeStoreDirectory(std::string_view Command, const std::filesystem::path &Directory);

// Makes the store directory (MakeStoreDirectory) and locks it for the run: a
// second run on the same store waits for the first, or with NoWait ends at
// once (exit 4). A store that cannot be locked ends the command (exit 1).
std::optional<StoreLock> LockStoreDirectory(std::string_view Command,
                                            const std::filesystem::path &Directory, bool NoWait);

} // namespace hostdxe::tool
