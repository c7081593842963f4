// SPDX-License-Identifier: MIT
//
// The attack table: signatures that must not get through however they are
// dressed up (chains through certificates that may not issue, timestamps
// from signers that are not time-stamping authorities, times past 2038,
// revocations behind lists of another type or stored in short forms), and
// the honest cases next to them that must still be allowed. Shared by the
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
  std::string Reason; // what hostdxe verify's reason line starts with
};

std::vector<VerdictCase> RefusedAttacks();
std::vector<VerdictCase> AllowedHonestCases();

} // namespace hostdxe::testing
