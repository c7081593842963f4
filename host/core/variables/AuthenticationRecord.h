// SPDX-License-Identifier: MIT
//
// How the store keeps the authentication state of a time-based
// authenticated variable (its timestamp, the key a private one is bound to,
// who signed) on its medium: one record per variable, apart from the
// variable files, so that the store stays an efivarfs directory to every
// tool that lists it.
//
// A write changes two files, the record and the variable, and a power cut
// may fall between them. The record is written first and holds the new
// state and the one before it, each with the SHA-256 of the variable file
// content it belongs to; loading takes the state whose content is the one
// on the medium. So the variable and its timestamp change together: a cut
// update can be applied again, and an older one cannot be replayed.
//
// Layout (little-endian): "HDXAUTH1", a count (1 or 2), then per state the
// EFI_TIME, an identity flag and 32 identity bytes, the 32-byte content
// digest, and the signer and authority texts, each a u16 length and UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/core/variables/AuthenticatedWrites.h"

namespace hostdxe {

using ContentDigest = std::array<std::uint8_t, 32>;

struct AuthenticationRecord {
  struct Version {
    AuthenticationState State;
    ContentDigest Content{}; // SHA-256 of the variable's file content
  };
  Version Current;
  std::optional<Version> Previous;
};

// Records are never larger than this; longer texts are cut when encoded.
inline constexpr std::size_t MaximumAuthenticationRecordSize = 4096;

ContentDigest ContentDigestOf(std::span<const std::uint8_t> VariableFileContent);

std::vector<std::uint8_t> EncodeAuthenticationRecord(const AuthenticationRecord &Record);
// Nothing (and why in Problem) when Bytes is not a whole record.
std::optional<AuthenticationRecord> DecodeAuthenticationRecord(std::span<const std::uint8_t> Bytes,
                                                               std::string &Problem);

// The state of the version whose content is Content; none when neither is.
const AuthenticationState *StateForContent(const AuthenticationRecord &Record,
                                           std::span<const std::uint8_t> VariableFileContent);

} // namespace hostdxe
