// SPDX-License-Identifier: MIT
//
// Reads a signature database file (hostdxe verify, the machine's key set): a
// sequence of EFI_SIGNATURE_LIST records, an authenticated variable update
// (.auth) that carries them, or a DER or PEM certificate (PEM files may hold
// several), which is wrapped as an X.509 signature list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

#include "host/core/variables/SignatureLists.h"

namespace hostdxe::platform {

// Throws std::runtime_error "FILE: reason" for an unreadable file or one that
// is neither signature lists nor certificates.
std::vector<std::uint8_t> ReadSignatureDatabaseFile(const std::filesystem::path &Path);

} // namespace hostdxe::platform
