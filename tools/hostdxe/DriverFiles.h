// SPDX-License-Identifier: MIT
//
// Where the firmware drivers a boot dispatches are: the build's drivers/
// folder beside the tool, ImageVerify before BootSelect as the firmware
// volume orders them.
#pragma once

#include <filesystem>
#include <vector>

namespace hostdxe::tool {

// build/<preset>/drivers, two levels above the tool
// (build/<preset>/tools/hostdxe/hostdxe).
std::filesystem::path DefaultDriverDirectory();

// The driver images (NAME.efi), or their shared modules (NAME.so), that are
// built in Directory, in dispatch order; a driver that is not built is left
// out.
std::vector<std::filesystem::path> DriverModules(const std::filesystem::path &Directory,
                                                 bool SharedModules);

} // namespace hostdxe::tool
