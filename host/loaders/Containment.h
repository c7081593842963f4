// SPDX-License-Identifier: MIT
//
// What the process that runs loaders gives up before the first loader
// runs: system calls from the machine's memory (SystemCallFilter.h), and
// the right to write, create, rename or remove any file (Landlock). The
// store's changes reach the disk through the parent (StoreThroughParent.h);
// the trace goes out through a pipe the process already holds. A kernel
// without Landlock leaves the second part undone, and the boot says so in
// its trace.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

namespace hostdxe {

// Empty when done; else why the kernel would not (the process keeps the
// right to write files). Files beneath the directories in Writable (a
// screenshot's, chosen by the user) can still be created, written, renamed
// and removed.
std::string ForbidFileWrites(std::span<const std::filesystem::path> Writable = {});

} // namespace hostdxe
