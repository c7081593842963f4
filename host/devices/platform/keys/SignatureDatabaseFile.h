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
#include <vector>

#include "host/core/InputFile.h"
#include "host/core/variables/SignatureLists.h"

namespace hostdxe::platform {

// Throws InputFileError "FILE: reason" for a file that cannot be read (not a
// regular file, larger than a key file may be, ...) or that is neither
// signature lists nor certificates.
std::vector<std::uint8_t> ReadSignatureDatabaseFile(const std::filesystem::path &Path);

// The DER certificates Bytes holds: one whole DER certificate, or every
// certificate of PEM text; none for anything else.
std::vector<std::vector<std::uint8_t>> DerCertificates(std::span<const std::uint8_t> Bytes);

} // namespace hostdxe::platform
