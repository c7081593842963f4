// SPDX-License-Identifier: MIT
//
// Why hostdxe verify's image was allowed or refused, in one line, and which
// signer certificate decided. The verdict itself is the firmware handler's;
// this asks the same firmware routines and the crypto service again, one
// signature at a time, to find the step that decided: an image that cannot
// be verified at all, a signature or digest in dbx (with the revocation date
// and the timestamp that did not outweigh it, and the db entry through whose
// chain a revoked certificate the signature does not carry was found), a
// malformed dbx entry, a malformed signature, a signer not in db, or no
// signature.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "host/devices/platform/crypto/CryptoService.h"

namespace hostdxe::tool {

struct SignerIdentity {
  std::string Subject; // RFC 2253 form, "CN=..."
  std::string Sha256;  // the certificate's SHA-256 fingerprint, AA:BB:...
};

struct VerdictReason {
  std::string Text;
  std::optional<SignerIdentity> Signer;
};

// The databases as the handler saw them (variable data, empty when absent).
struct DatabaseContents {
  std::span<const std::uint8_t> Db, Dbx, Dbt;
};

// Explains a verdict the handler has just given on Image, in the same
// verifier environment (databases as variables, Crypto as the module's crypto
// service). Leaves the verification state as it finds it cleared.
VerdictReason ExplainVerdict(std::span<const std::uint8_t> Image, bool Allowed,
                             const DatabaseContents &Databases, crypto::CryptoService &Crypto);

} // namespace hostdxe::tool
