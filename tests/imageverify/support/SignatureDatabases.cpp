// SPDX-License-Identifier: MIT
#include "tests/imageverify/support/SignatureDatabases.h"

#include <gtest/gtest.h>

#include "imageverify/ImageDigest.h"
#include "imageverify/ImageVerifyGuids.h"
#include "imageverify/VerificationState.h"
#include "tests/imageverify/support/PeFixture.h"
#include "tests/imageverify/support/TestPki.h"

namespace hostdxe::testing {

// Builds signature lists from the test PKI and from an image's own digest, with a helper that
// joins lists in order into one database. Hashing an image goes through the verifier's global
// state, so it replaces whatever verification was in progress.
std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> A, const std::vector<std::uint8_t> &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

std::vector<std::uint8_t> CaInDb() {
  return SignatureList(gCertX509Guid, {TestPki::Get().CaCertificate});
}

std::vector<std::uint8_t> RevokedSigner(std::uint16_t Year, std::uint8_t Month) {
  return RevokedByHash(TestPki::Get().SignerCertificate, Year, Month);
}

std::vector<std::uint8_t> RevokedByHash(const std::vector<std::uint8_t> &Certificate,
                                        std::uint16_t Year, std::uint8_t Month) {
  std::vector<std::uint8_t> Entry = CertificateTbsSha256(Certificate);
  std::vector<std::uint8_t> Time(16, 0);
  PutUint16(Time, 0, Year);
  Time[2] = Month;
  Time[3] = Month == 0 ? 0 : 1;
  Entry.insert(Entry.end(), Time.begin(), Time.end());
  return SignatureList(gCertX509Sha256Guid, {Entry});
}

std::vector<std::uint8_t> ImageSha256In(const std::vector<std::uint8_t> &Image) {
  BeginImageVerification(Image.data(), Image.size());
  // The header offset is set by hand to the fixtures' fixed one, and it must be in place before
  // HashImage runs.
  gVerification.PeHeaderOffset = FixtureNtOffset;
  EXPECT_TRUE(HashImage(HASH_ALGORITHM_SHA256));
  std::vector<std::uint8_t> Digest(gVerification.Digest, gVerification.Digest + 32);
  return SignatureList(gCertSha256Guid, {Digest});
}

} // namespace hostdxe::testing
