// SPDX-License-Identifier: MIT
#include "tests/imageverify/support/AttackCases.h"

#include <openssl/evp.h>

#include <filesystem>
#include <optional>

#include "imageverify/ImageVerifyGuids.h"
#include "tests/imageverify/support/PeFixture.h"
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

// The signed fixture carrying its signer and Count - 1 copies of the root.
std::vector<std::uint8_t> CarryingCertificates(std::size_t Count) {
  const auto &Kit = TestPki::Get();
  std::vector<std::vector<std::uint8_t>> Carried(Count, Kit.CaCertificate);
  Carried.front() = Kit.SignerCertificate;
  return WithSignatureBlob(Kit.Signed,
                           WithCarriedCertificates(SignatureBlobOf(Kit.Signed), Carried));
}

// The signed fixture signed again by its signer with Md over the attributes.
std::vector<std::uint8_t> SignerDigest(const EVP_MD *Md) {
  const auto &Kit = TestPki::Get();
  return WithSignatureBlob(Kit.Signed,
                           SignedAgainBy(SignatureBlobOf(Kit.Signed), Kit.Dir, "ImageSigner", Md));
}

std::vector<std::uint8_t> MidCaRootAndIntermediate() {
  return Concat(CaInDb(), X509List(TestPki::Get().Der("MidCa")));
}

// Appended to the dated revocation text in the rows where dbt gives no usable timestamp. The rows
// with a trusted but late timestamp spell out their own ending instead.
const std::string NoTrustedTimestamp = ", and the signature has no timestamp that dbt trusts";

const std::filesystem::path ShimPath = "/usr/local/share/hostdxe/shimx64.efi.signed";

// The shim, and the Microsoft UEFI CA 2011 that its first signature carries
// above its signer.
struct RealShim {
  std::vector<std::uint8_t> Image;
  std::vector<std::uint8_t> Ca2011;
};

std::optional<RealShim> LoadShim() {
  if (!std::filesystem::exists(ShimPath)) {
    return std::nullopt;
  }
  RealShim Shim;
  Shim.Image = ReadWholeFile(ShimPath);
  Shim.Ca2011 = CarriedCertificates(SignatureBlobOf(Shim.Image)).at(1);
  return Shim;
}

const std::string Ca2011Subject = "CN=Microsoft Corporation UEFI CA 2011,O=Microsoft "
                                  "Corporation,L=Redmond,ST=Washington,C=US";

} // namespace

std::vector<VerdictCase> RefusedAttacks() {
  const auto &Kit = TestPki::Get();
  const auto TsaRoot = X509List(Kit.TsaCertificate);
  const auto Sha256Hashes = SignatureList(gCertSha256Guid, {std::vector<std::uint8_t>(32, 7)});
  const auto Sha384Hashes = SignatureList(gCertSha384Guid, {std::vector<std::uint8_t>(48, 7)});
  const auto SignerRevoked = X509List(Kit.SignerCertificate);
  const std::string ByCertificate = "signer revoked by dbx (certificate CN=ImageSigner)";
  const std::string ForAllTime = "signer's certificate hash is in dbx, revoked for all time";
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
      // What a signature carries is not signed: leaving out the certificate
      // that dbx revokes must not make the revocation miss.
      {"a signature carrying only its signer, the db root's certificate hash in dbx",
       Kit.Signed,
       CaInDb(),
       RevokedByHash(Kit.CaCertificate, 0, 0),
       {},
       "signer's chain up to db entry CN=TestRootCa is revoked by dbx (certificate hash), for "
       "all time"},
      {"a signature carrying only its signer, the db root revoked from 2025",
       Kit.Signed,
       CaInDb(),
       RevokedByHash(Kit.CaCertificate, 2025, 1),
       {},
       "signer's chain up to db entry CN=TestRootCa is revoked by dbx from 2025-01-01 00:00:00 "
       "UTC" +
           NoTrustedTimestamp},
      {"the intermediate carried, the root revoked as X.509 (db: root and intermediate)",
       Kit.ChainImage("MidCa"),
       MidCaRootAndIntermediate(),
       X509List(Kit.CaCertificate),
       {},
       "signer revoked by dbx (certificate CN=TestRootCa)"},
      {"the intermediate left out, the root revoked as X.509 (db: root and intermediate)",
       CarryingOnlyTheSigner(Kit.ChainImage("MidCa")),
       MidCaRootAndIntermediate(),
       X509List(Kit.CaCertificate),
       {},
       "signer's chain up to db entry CN=MidCa is revoked by dbx (certificate CN=TestRootCa)"},
      {"the signer revoked by an X.509 entry with 4 bytes after the certificate",
       Kit.Signed,
       CaInDb(),
       X509List(Concat(Kit.SignerCertificate, std::vector<std::uint8_t>(4, 0))),
       {},
       "dbx holds an X.509 entry that is not one whole DER certificate"},
      {"a signature carrying 65 certificates",
       CarryingCertificates(65),
       CaInDb(),
       {},
       {},
       "malformed signature: it carries 65 certificates, more than the 64 a signature may "
       "carry",
       false},
      {"an MD5 signer's digest",
       SignerDigest(EVP_md5()),
       CaInDb(),
       {},
       {},
       "malformed signature: its signer's digest (MD5) is weaker than SHA-256"},
      {"a SHA-1 signer's digest",
       SignerDigest(EVP_sha1()),
       CaInDb(),
       {},
       {},
       "malformed signature: its signer's digest (SHA-1) is weaker than SHA-256"},
  };
}

std::vector<VerdictCase> AllowedHonestCases() {
  const auto &Kit = TestPki::Get();
  const auto TsaRoot = X509List(Kit.TsaCertificate);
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
      {"the intermediate left out, nothing revoked (db: root and intermediate)",
       CarryingOnlyTheSigner(Kit.ChainImage("MidCa")),
       MidCaRootAndIntermediate(),
       {},
       {},
       "signer trusted through db entry at offset " + std::to_string(CaInDb().size() + 28) +
           ", CN=MidCa"},
      {"a timestamp before the db root's revocation, the signature carrying only its signer",
       StampedBy("TimestampAuthority", Year2023), CaInDb(),
       RevokedByHash(Kit.CaCertificate, 2025, 1), TsaRoot, ThroughRoot},
      {"a signature carrying 64 certificates",
       CarryingCertificates(64),
       CaInDb(),
       {},
       {},
       ThroughRoot},
      {"a SHA-256 signer's digest, signed again",
       SignerDigest(EVP_sha256()),
       CaInDb(),
       {},
       {},
       ThroughRoot},
  };
}

std::vector<VerdictCase> RealShimAttacks() {
  auto Shim = LoadShim();
  if (!Shim) {
    return {};
  }
  auto Revoked = RevokedByHash(Shim->Ca2011, 0, 0);
  return {
      {"Debian's shim as shipped, the 2011 CA's certificate hash in dbx",
       Shim->Image,
       X509List(Shim->Ca2011),
       Revoked,
       {},
       "signer's certificate hash is in dbx, revoked for all time"},
      {"Debian's shim without the 2011 CA in its signature, the CA's certificate hash in dbx",
       CarryingOnlyTheSigner(Shim->Image),
       X509List(Shim->Ca2011),
       Revoked,
       {},
       "signer's chain up to db entry " + Ca2011Subject +
           " is revoked by dbx (certificate hash), for all time"},
  };
}

std::vector<VerdictCase> RealShimHonestCases() {
  auto Shim = LoadShim();
  if (!Shim) {
    return {};
  }
  return {
      {"Debian's shim without the 2011 CA in its signature, nothing revoked",
       CarryingOnlyTheSigner(Shim->Image),
       X509List(Shim->Ca2011),
       {},
       {},
       "signer trusted through db entry at offset 28, " + Ca2011Subject},
  };
}

} // namespace hostdxe::testing
