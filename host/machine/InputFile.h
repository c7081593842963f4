// SPDX-License-Identifier: MIT
//
// Reading a file a machine file names (the machine file itself, disk images,
// boot images). Only regular files are read, and block devices where a disk
// image may be one: a directory, a FIFO or a socket is refused at once, never
// read (a FIFO would block the boot for ever).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hostdxe::machine {

enum class FileKinds { RegularOnly, RegularOrBlockDevice };

// Reads File whole into Out; returns "" or why it cannot be read ("no such
// file", "a directory, not a file", ...).
std::string ReadInputFile(const std::filesystem::path &File, FileKinds Allowed,
                          std::vector<std::uint8_t> &Out);

} // namespace hostdxe::machine
