// SPDX-License-Identifier: MIT
#include "tests/imageverify/support/AttackCases.h"

#include "imageverify/ImageVerifyGuids.h"
#include "tests/imageverify/support/SignatureDatabases.h"
#include "tests/imageverify/support/SignatureSurgery.h"
#include "tests/imageverify/support/TestPki.h"

namespace hostdxe::testing {
namespace {

// Builds two tables of signed images with the db, dbx and dbt contents to verify them against, one
// whose rows must be refused and one whose rows must be allowed, along with the start of the
// reason text expected. TestPki supplies certificates and signed fixtures, the surgery helpers
// swap in timestamp tokens, and the database helpers wrap certificates and hashes into signature
// lists. Both tables lean on the same signer and root, so a refused row often sits one detail away
// from an allowed one. The constant below is 2023-03-28 10:40:00 UTC, earlier than the revocation
// dates used in the tables.
constexpr std::int64_t Year2023 = 1680000000;

// An X.509 entry carries the whole certificate and no time, so the same list means trust when used
// as db or dbt and an undated revocation when used as dbx.
std::vector<std::uint8_t> X509List(const std::vector<std::uint8_t> &Der) {
  return SignatureList(gCertX509Guid, {Der});
}

// The signed fixture with a timestamp token by Stamper at Time.
std::vector<std::uint8_t> StampedBy(const std::string &Stamper, std::int64_t Time,
                                    const char *Oid = AuthenticodeTimestampOid) {
  // The token is made over the signature value in Blob and goes back into that same Blob. A token
  // made for another signature would carry the wrong imprint, and a row would then be refused for
  // a reason other than the one it tests.
  const auto &Kit = TestPki::Get();
  auto Blob = SignatureBlobOf(Kit.Signed);
  return WithSignatureBlob(
      Kit.Signed, WithTimestampToken(Blob, MakeTimestampToken(Blob, Kit.Dir, Stamper, Time), Oid));
}

// The signer's to-be-signed hash in a certificate-hash list of that size,
// with no revocation time.
std::vector<std::uint8_t> SignerHashWithoutTime(const EFI_GUID &Type, std::size_t Size) {
  // The entry is the 16-byte owner plus the bare hash, 16 + 32 = 48 bytes for SHA-256 and 16 + 64
  // = 80 for SHA-512. Size must be the hash length that Type stands for. RevokedSigner makes the
  // dated form, which is 16 bytes longer.
  return SignatureList(Type, {CertificateTbsHash(TestPki::Get().SignerCertificate, Size)});
}

// Appended to the dated revocation text in the rows where dbt gives no usable timestamp. The rows
// with a trusted but late timestamp spell out their own ending instead.
const std::string NoTrustedTimestamp = ", and the signature has no timestamp that dbt trusts";

} // namespace

// Apart from the first row, the signer chains directly to the root in db, so the refusal has to
// come from dbx and Reason pins down which entry caused it.
std::vector<VerdictCase> RefusedAttacks() {
  const auto &Kit = TestPki::Get();
  // Used as dbt so that a stamper issued by TsaRootCa does reach a trusted root. What is left to
  // refuse is then the stamper's missing usage or the time itself.
  const auto TsaRoot = X509List(Kit.TsaCertificate);
  // Filler digests that stand in front of the signer's certificate in dbx. A verifier that gives
  // up at a hash list of another algorithm would miss the revocation behind it.
  const auto Sha256Hashes = SignatureList(gCertSha256Guid, {std::vector<std::uint8_t>(32, 7)});
  const auto Sha384Hashes = SignatureList(gCertSha384Guid, {std::vector<std::uint8_t>(48, 7)});
  const auto SignerRevoked = X509List(Kit.SignerCertificate);
  const std::string ByCertificate = "signer revoked by dbx (certificate CN=ImageSigner)";
  const std::string ForAllTime = "signer's certificate hash is in dbx, revoked for all time";
  // The two 2038 rows straddle the signed 32-bit limit: 0x7FFFFFFF is 03:14:07 and 0x80000000 is
  // one second later. Cut to 32 bits, the second would turn into a date in 1901 and seem to
  // precede the 2030 revocation. The back-dating row passes CaInDb() as dbt because ImageSigner is
  // issued by that root, so its token reaches a trusted root too.
  return {
      {"a chain through an end-entity certificate (CA:FALSE, no key usage)",
       Kit.ChainImage("NotCa"),
       CaInDb(),
       {},
       {},
       "signer not in db"},
      {"a timestamp by a certificate without the time-stamping usage",
       StampedBy("UsagelessStamper", Year2023), CaInDb(), RevokedSigner(2025, 1), TsaRoot,
       "signer revoked by dbx from 2025-01-01 00:00:00 UTC" + NoTrustedTimestamp},
      {"the revoked signer back-dating its own signature", StampedBy("ImageSigner", Year2023),
       CaInDb(), RevokedSigner(2025, 1), CaInDb(),
       "signer revoked by dbx from 2025-01-01 00:00:00 UTC" + NoTrustedTimestamp},
      {"a timestamp at 2038-01-19 03:14:07 after a revocation in 2030",
       StampedBy("TimestampAuthority", 0x7FFFFFFF), CaInDb(), RevokedSigner(2030, 1), TsaRoot,
       "signer revoked by dbx from 2030-01-01 00:00:00 UTC; its timestamp (2038-01-19 03:14:07 "
       "UTC) is not earlier"},
      {"a timestamp at 2038-01-19 03:14:08 after a revocation in 2030",
       StampedBy("TimestampAuthority", 0x80000000LL), CaInDb(), RevokedSigner(2030, 1), TsaRoot,
       "signer revoked by dbx from 2030-01-01 00:00:00 UTC; its timestamp (2038-01-19 03:14:08 "
       "UTC) is not earlier"},
      {"a SHA-384 signature, dbx of SHA-256 hashes then the signer",
       Kit.SignedSha384WithExtras,
       CaInDb(),
       Concat(Sha256Hashes, SignerRevoked),
       {},
       ByCertificate},
      {"a SHA-512 signature, dbx of SHA-256 hashes then the signer",
       Kit.SignedSha512,
       CaInDb(),
       Concat(Sha256Hashes, SignerRevoked),
       {},
       ByCertificate},
      {"a SHA-256 signature, dbx of SHA-384 hashes then the signer",
       Kit.Signed,
       CaInDb(),
       Concat(Sha384Hashes, SignerRevoked),
       {},
       ByCertificate},
      {"the signer's SHA-256 certificate hash without a revocation time (48-byte entry)",
       Kit.Signed,
       CaInDb(),
       SignerHashWithoutTime(gCertX509Sha256Guid, 32),
       {},
       ForAllTime},
      {"the signer's SHA-512 certificate hash without a revocation time (80-byte entry)",
       Kit.Signed,
       CaInDb(),
       SignerHashWithoutTime(gCertX509Sha512Guid, 64),
       {},
       ForAllTime},
      {"a certificate-hash entry too short for its hash",
       Kit.Signed,
       CaInDb(),
       SignatureList(gCertX509Sha256Guid, {std::vector<std::uint8_t>(20, 0)}),
       {},
       "dbx holds a certificate-hash entry too short for its hash"},
      {"an image hash in dbt standing in for a timestamp", Kit.Signed, CaInDb(),
       RevokedSigner(2030, 1), ImageSha256In(Kit.Signed),
       "signer revoked by dbx from 2030-01-01 00:00:00 UTC" + NoTrustedTimestamp},
  };
}

// Counterparts of the refused rows: a real CA as intermediate, a proper authority's timestamp
// earlier than the revocation, and a hash list that does not match. They catch a verifier that
// passes the attack table by refusing too much.
std::vector<VerdictCase> AllowedHonestCases() {
  const auto &Kit = TestPki::Get();
  const auto TsaRoot = X509List(Kit.TsaCertificate);
  // Offset 28 is where the first entry starts, right after the 28-byte header of the single list
  // in db. Putting another list in front, or a second certificate, would change the expected text.
  const std::string ThroughRoot = "signer trusted through db entry at offset 28, CN=TestRootCa";
  return {
      {"a chain through a CA intermediate", Kit.ChainImage("MidCa"), CaInDb(), {}, {}, ThroughRoot},
      {"the intermediate CA itself in db",
       Kit.ChainImage("MidCa"),
       X509List(Kit.Der("MidCa")),
       {},
       {},
       "signer trusted through db entry at offset 28, CN=MidCa"},
      {"a time-stamping authority's timestamp before the revocation",
       StampedBy("TimestampAuthority", Year2023), CaInDb(), RevokedSigner(2025, 1), TsaRoot,
       ThroughRoot},
      {"the same under id-aa-timeStampToken",
       StampedBy("TimestampAuthority", Year2023, StandardTimestampOid), CaInDb(),
       RevokedSigner(2025, 1), TsaRoot, ThroughRoot},
      {"a timestamp at 2038-01-19 03:14:08 before a revocation in 2040",
       StampedBy("TimestampAuthority", 0x80000000LL), CaInDb(), RevokedSigner(2040, 1), TsaRoot,
       ThroughRoot},
      {"a SHA-384 signature with only SHA-256 hashes in dbx",
       Kit.SignedSha384WithExtras,
       CaInDb(),
       SignatureList(gCertSha256Guid, {std::vector<std::uint8_t>(32, 7)}),
       {},
       ThroughRoot},
  };
}

} // namespace hostdxe::testing
