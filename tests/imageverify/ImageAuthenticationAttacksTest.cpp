// SPDX-License-Identifier: MIT
//
// Signatures that must not get through however they are dressed up: chains
// through certificates that may not issue, timestamps from signers that are
// not time-stamping authorities, times past 2038, revocations behind lists
// of another type or stored in short forms; next to the honest cases that
// must still be allowed. The chain verdicts are checked against
// `openssl verify` on the same certificates.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "imageverify/ImageVerifyGuids.h"
#include "tests/imageverify/support/PeFixture.h"
#include "tests/imageverify/support/SignatureDatabases.h"
#include "tests/imageverify/support/SignatureSurgery.h"
#include "tests/imageverify/support/TestPki.h"
#include "tests/imageverify/support/VerifierScenario.h"

namespace hostdxe::testing {
namespace {

constexpr std::int64_t Year2023 = 1680000000;

struct Databases {
  std::vector<std::uint8_t> Db, Dbx, Dbt;
};

struct VerdictCase {
  const char *Label;
  std::vector<std::uint8_t> Image;
  Databases Lists;
};

std::vector<std::uint8_t> X509List(const std::vector<std::uint8_t> &Der) {
  return SignatureList(gCertX509Guid, {Der});
}

// The signed fixture with a timestamp token by Stamper at Time.
std::vector<std::uint8_t> StampedBy(const std::string &Stamper, std::int64_t Time,
                                    const char *Oid = AuthenticodeTimestampOid) {
  const auto &Kit = TestPki::Get();
  auto Blob = SignatureBlobOf(Kit.Signed);
  return WithSignatureBlob(
      Kit.Signed, WithTimestampToken(Blob, MakeTimestampToken(Blob, Kit.Dir, Stamper, Time), Oid));
}

// The signer's to-be-signed hash in a certificate-hash list of that size,
// with no revocation time.
std::vector<std::uint8_t> SignerHashWithoutTime(const EFI_GUID &Type, std::size_t Size) {
  return SignatureList(Type, {CertificateTbsHash(TestPki::Get().SignerCertificate, Size)});
}

class ImageAuthenticationAttacks : public VerifierScenario {
protected:
  EFI_STATUS VerifyWith(const VerdictCase &Case) {
    SetDatabase(u"db", Case.Lists.Db);
    SetDatabase(u"dbx", Case.Lists.Dbx);
    SetDatabase(u"dbt", Case.Lists.Dbt);
    return Verify(Case.Image);
  }
};

TEST_F(ImageAuthenticationAttacks, EachAttackIsRefused) {
  const auto &Kit = TestPki::Get();
  const auto TsaRoot = X509List(Kit.TsaCertificate);
  const auto Sha256Hashes = SignatureList(gCertSha256Guid, {std::vector<std::uint8_t>(32, 7)});
  const auto Sha384Hashes = SignatureList(gCertSha384Guid, {std::vector<std::uint8_t>(48, 7)});
  const auto SignerRevoked = X509List(Kit.SignerCertificate);
  auto Truncated = SignatureList(gCertX509Sha256Guid, {std::vector<std::uint8_t>(20, 0)});
  const VerdictCase Cases[] = {
      {"a chain through an end-entity certificate (CA:FALSE, no key usage)",
       Kit.ChainImage("NotCa"),
       {CaInDb(), {}, {}}},
      {"a timestamp by a certificate without the time-stamping usage",
       StampedBy("UsagelessStamper", Year2023),
       {CaInDb(), RevokedSigner(2025, 1), TsaRoot}},
      {"the revoked signer back-dating its own signature",
       StampedBy("ImageSigner", Year2023),
       {CaInDb(), RevokedSigner(2025, 1), CaInDb()}},
      {"a timestamp at 2038-01-19 03:14:07 after a revocation in 2030",
       StampedBy("TimestampAuthority", 0x7FFFFFFF),
       {CaInDb(), RevokedSigner(2030, 1), TsaRoot}},
      {"a timestamp at 2038-01-19 03:14:08 after a revocation in 2030",
       StampedBy("TimestampAuthority", 0x80000000LL),
       {CaInDb(), RevokedSigner(2030, 1), TsaRoot}},
      {"a SHA-384 signature, dbx of SHA-256 hashes then the signer",
       Kit.SignedSha384WithExtras,
       {CaInDb(), Concat(Sha256Hashes, SignerRevoked), {}}},
      {"a SHA-512 signature, dbx of SHA-256 hashes then the signer",
       Kit.SignedSha512,
       {CaInDb(), Concat(Sha256Hashes, SignerRevoked), {}}},
      {"a SHA-256 signature, dbx of SHA-384 hashes then the signer",
       Kit.Signed,
       {CaInDb(), Concat(Sha384Hashes, SignerRevoked), {}}},
      {"the signer's SHA-256 certificate hash without a revocation time (48-byte entry)",
       Kit.Signed,
       {CaInDb(), SignerHashWithoutTime(gCertX509Sha256Guid, 32), {}}},
      {"the signer's SHA-512 certificate hash without a revocation time (80-byte entry)",
       Kit.Signed,
       {CaInDb(), SignerHashWithoutTime(gCertX509Sha512Guid, 64), {}}},
      {"a certificate-hash entry too short for its hash", Kit.Signed, {CaInDb(), Truncated, {}}},
      {"an image hash in dbt standing in for a timestamp",
       Kit.Signed,
       {CaInDb(), RevokedSigner(2030, 1), ImageSha256In(Kit.Signed)}},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(VerifyWith(Case), EFI_ACCESS_DENIED) << Case.Label;
  }
}

TEST_F(ImageAuthenticationAttacks, HonestSignaturesAreStillAllowed) {
  const auto &Kit = TestPki::Get();
  const auto TsaRoot = X509List(Kit.TsaCertificate);
  const VerdictCase Cases[] = {
      {"a chain through a CA intermediate", Kit.ChainImage("MidCa"), {CaInDb(), {}, {}}},
      {"the intermediate CA itself in db",
       Kit.ChainImage("MidCa"),
       {X509List(Kit.Der("MidCa")), {}, {}}},
      {"a time-stamping authority's timestamp before the revocation",
       StampedBy("TimestampAuthority", Year2023),
       {CaInDb(), RevokedSigner(2025, 1), TsaRoot}},
      {"the same under id-aa-timeStampToken",
       StampedBy("TimestampAuthority", Year2023, StandardTimestampOid),
       {CaInDb(), RevokedSigner(2025, 1), TsaRoot}},
      {"a timestamp at 2038-01-19 03:14:08 before a revocation in 2040",
       StampedBy("TimestampAuthority", 0x80000000LL),
       {CaInDb(), RevokedSigner(2040, 1), TsaRoot}},
      {"a SHA-384 signature with only SHA-256 hashes in dbx",
       Kit.SignedSha384WithExtras,
       {CaInDb(), SignatureList(gCertSha256Guid, {std::vector<std::uint8_t>(32, 7)}), {}}},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(VerifyWith(Case), EFI_SUCCESS) << Case.Label;
  }
}

// openssl's verdict on Signer (a PEM file in Dir) with Anchor the only trust
// anchor and the certificates of Chain (PEM) as the untrusted pool.
bool OpensslVerifies(const std::filesystem::path &Dir, const std::string &Anchor,
                     const std::string &Chain, const std::string &Signer) {
  std::string Output = RunCommand("cd '" + Dir.string() +
                                  "' && openssl verify -partial_chain -no_check_time -purpose any "
                                  "-CAfile " +
                                  Anchor + " -untrusted " + Chain + " " + Signer + " 2>&1");
  return Output.find(Signer + ": OK") != std::string::npos;
}

TEST_F(ImageAuthenticationAttacks, ChainVerdictsAgreeWithOpensslVerify) {
  const auto &Kit = TestPki::Get();
  struct Expected {
    const char *Chain;
    const char *Anchor;
    bool Allowed;
  };
  const Expected Cases[] = {
      {"MidCa", "TestRootCa", true},
      {"MidCa", "MidCa", true},
      {"MidCa", "MidCaSigner", true},
      {"NotCa", "TestRootCa", false},
      {"NotCa", "NotCa", false},
      // The signer itself in db does not help while the signature carries
      // a certificate that may not issue above it: path building goes on
      // through the carried certificates and meets it.
      {"NotCa", "NotCaSigner", false},
      {"NoExtensions", "TestRootCa", false},
      {"NoExtensions", "NoExtensionsSigner", false},
      {"NoCertSign", "TestRootCa", false},
      {"NoCertSign", "NoCertSign", false},
      {"BeyondPathLength", "TestRootCa", false},
      {"BeyondPathLength", "PathLengthZeroCa", false},
      {"BeyondPathLength", "BeyondPathLength", true},
  };
  for (const auto &Case : Cases) {
    const std::string Name = Case.Chain;
    SetDatabase(u"db", X509List(Kit.Der(Case.Anchor)));
    bool Allowed = Verify(Kit.ChainImage(Name)) == EFI_SUCCESS;
    EXPECT_EQ(Allowed, Case.Allowed) << Name << " under " << Case.Anchor;
    EXPECT_EQ(Allowed, OpensslVerifies(Kit.Dir, std::string(Case.Anchor) + ".pem",
                                       Name + "Chain.pem", Name + "Signer.pem"))
        << Name << " under " << Case.Anchor << ": openssl verify disagrees";
  }
}

// Debian's signed shim carries two signatures, one under each Microsoft
// UEFI CA; each CA alone in db allows it, and revoking the first signer's CA
// refuses it whatever the second says.
TEST_F(ImageAuthenticationAttacks, TheRealShimKeepsItsVerdicts) {
  const std::filesystem::path Shim = "/usr/local/share/hostdxe/shimx64.efi.signed";
  if (!std::filesystem::exists(Shim)) {
    GTEST_SKIP() << Shim << " is not installed (scripts/setup unpacks it)";
  }
  auto Image = ReadWholeFile(Shim);
  auto Blobs = SignatureBlobsOf(Image);
  ASSERT_EQ(Blobs.size(), 2u);
  std::vector<std::vector<std::uint8_t>> Cas;
  std::vector<std::vector<std::uint8_t>> Chains;
  for (const auto &Blob : Blobs) {
    VOID *List = nullptr;
    UINTN Size = 0;
    auto *Protocol = Crypto.Protocol();
    ASSERT_EQ(Protocol->Pkcs7Operation(Protocol, Blob.data(), Blob.size(), nullptr, 0, &List, &Size,
                                       CRYPTO_PKCS7_SIGNER_CERTS, CRYPTO_PKCS7_FLAGS_DATABASE),
              EFI_SUCCESS);
    const auto *Bytes = static_cast<const std::uint8_t *>(List);
    ASSERT_EQ(Bytes[0], 2) << "the signer and the CA that issued it";
    std::vector<std::uint8_t> Pem;
    for (int Index = 0; Index < 2; Index++) {
      CRYPTO_CERTIFICATE_LIST_ENTRY Entry;
      std::memcpy(&Entry, Bytes + 1 + 12 * Index, 12);
      const auto *Der = reinterpret_cast<const std::uint8_t *>(Entry.CertificateAddress);
      if (Index == 1) {
        Cas.emplace_back(Der, Der + Entry.CertificateSize);
      }
      Chains.emplace_back(Der, Der + Entry.CertificateSize);
    }
    Environment.SystemTable()->BootServices->FreePool(List);
  }
  Crypto.Protocol()->Pkcs7Operation(Crypto.Protocol(), nullptr, 0, nullptr, 0, nullptr, nullptr,
                                    CRYPTO_PKCS7_RELEASE, 0);

  auto Run = [&](std::vector<std::uint8_t> Db, std::vector<std::uint8_t> Dbx) {
    SetDatabase(u"db", std::move(Db));
    SetDatabase(u"dbx", std::move(Dbx));
    return Verify(Image);
  };
  EXPECT_EQ(Run(X509List(Cas[0]), {}), EFI_SUCCESS) << "the 2011 CA";
  EXPECT_EQ(Run(X509List(Cas[1]), {}), EFI_SUCCESS) << "the 2023 CA";
  EXPECT_EQ(Run(CaInDb(), {}), EFI_ACCESS_DENIED) << "an unrelated CA";
  EXPECT_EQ(Run(X509List(Cas[1]), X509List(Cas[0])), EFI_ACCESS_DENIED)
      << "the first signer's CA revoked";

  // The same chains through openssl verify.
  auto Dir = WriteTemporaryFile({}, "unused").parent_path();
  for (std::size_t Index = 0; Index < Chains.size(); Index++) {
    auto Der = WriteTemporaryFile(Chains[Index], "c.der");
    RunCommand("openssl x509 -inform DER -in '" + Der.string() + "' -out '" +
               (Dir / ("c" + std::to_string(Index) + ".pem")).string() + "'");
  }
  RunCommand("cd '" + Dir.string() + "' && cat c0.pem c1.pem >chain0.pem && cat c2.pem c3.pem " +
             ">chain1.pem");
  EXPECT_TRUE(OpensslVerifies(Dir, "c1.pem", "chain0.pem", "c0.pem"));
  EXPECT_TRUE(OpensslVerifies(Dir, "c3.pem", "chain1.pem", "c2.pem"));
  std::filesystem::remove_all(Dir);
}

} // namespace
} // namespace hostdxe::testing
