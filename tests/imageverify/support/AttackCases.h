// SPDX-License-Identifier: MIT
//
// The attack table: signatures that must not get through however they are
// dressed up (chains through certificates that may not issue, timestamps
// from signers that are not time-stamping authorities, times past 2038,
// revocations behind lists of another type, stored in short or padded forms,
// or stepped around by leaving the revoked certificate out of the signature,
// signers' digests weaker than SHA-256, signatures carrying more certificates
// than any real one), and the honest cases next to them that must still be
// allowed. Shared by the
// verifier's tests and hostdxe verify's, which also checks the reason it
// gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostdxe::testing {

struct VerdictCase {
  std::string Label;
  std::vector<std::uint8_t> Image;
  std::vector<std::uint8_t> Db, Dbx, Dbt;
  std::string Reason;      // what hostdxe verify's reason line starts with
  bool NamesSigner = true; // whether hostdxe verify can name the signer
};

std::vector<VerdictCase> RefusedAttacks();
std::vector<VerdictCase> AllowedHonestCases();
// The same with Debian's Microsoft-signed shim (none when it is not
// installed; scripts/setup unpacks it).
std::vector<VerdictCase> RealShimAttacks();
std::vector<VerdictCase> RealShimHonestCases();

} // namespace hostdxe::testing
