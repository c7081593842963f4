// SPDX-License-Identifier: MIT
//
// The attack table over the verification handler, the chain verdicts
// checked against `openssl verify` on the same certificates, and Debian's
// signed shim.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "imageverify/ImageVerifyGuids.h"
#include "tests/imageverify/support/AttackCases.h"
#include "tests/imageverify/support/PeFixture.h"
#include "tests/imageverify/support/SignatureDatabases.h"
#include "tests/imageverify/support/SignatureSurgery.h"
#include "tests/imageverify/support/TestPki.h"
#include "tests/imageverify/support/VerifierScenario.h"

namespace hostdxe::testing {
namespace {

std::vector<std::uint8_t> X509List(const std::vector<std::uint8_t> &Der) {
  return SignatureList(gCertX509Guid, {Der});
}

class ImageAuthenticationAttacks : public VerifierScenario {
protected:
  EFI_STATUS VerifyWith(const VerdictCase &Case) {
    SetDatabase(u"db", Case.Db);
    SetDatabase(u"dbx", Case.Dbx);
    SetDatabase(u"dbt", Case.Dbt);
    return Verify(Case.Image);
  }
};

TEST_F(ImageAuthenticationAttacks, EachAttackIsRefused) {
  for (const auto &Case : RefusedAttacks()) {
    EXPECT_EQ(VerifyWith(Case), EFI_ACCESS_DENIED) << Case.Label;
  }
}

TEST_F(ImageAuthenticationAttacks, HonestSignaturesAreStillAllowed) {
  for (const auto &Case : AllowedHonestCases()) {
    EXPECT_EQ(VerifyWith(Case), EFI_SUCCESS) << Case.Label;
  }
}

// Revoking the CA of Debian's Microsoft-signed shim refuses it whether or
// not its signature carries the CA's certificate.
TEST_F(ImageAuthenticationAttacks, TheRealShimUnderARevokedCaIsRefusedWithOrWithoutTheCa) {
  auto Refused = RealShimAttacks();
  if (Refused.empty()) {
    GTEST_SKIP() << "the signed shim is not installed (scripts/setup unpacks it)";
  }
  for (const auto &Case : Refused) {
    EXPECT_EQ(VerifyWith(Case), EFI_ACCESS_DENIED) << Case.Label;
  }
  for (const auto &Case : RealShimHonestCases()) {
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
  auto ShimImage = ReadWholeFile(Shim);
  auto Blobs = SignatureBlobsOf(ShimImage);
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
    return Verify(ShimImage);
  };
  EXPECT_EQ(Run(X509List(Cas[0]), {}), EFI_SUCCESS) << "the 2011 CA";
  EXPECT_EQ(Run(X509List(Cas[1]), {}), EFI_SUCCESS) << "the 2023 CA";
  EXPECT_EQ(Run(CaInDb(), {}), EFI_ACCESS_DENIED) << "an unrelated CA";
  EXPECT_EQ(Run(X509List(Cas[1]), X509List(Cas[0])), EFI_ACCESS_DENIED)
      << "the first signer's CA revoked";

  // The same chains through openssl verify.
  TemporaryDirectory Scratch("imageverify");
  const std::filesystem::path &Dir = Scratch.Path();
  for (std::size_t Index = 0; Index < Chains.size(); Index++) {
    auto Der = Scratch.Write("c" + std::to_string(Index) + ".der", Chains[Index]);
    RunCommand("openssl x509 -inform DER -in '" + Der.string() + "' -out '" +
               (Dir / ("c" + std::to_string(Index) + ".pem")).string() + "'");
  }
  RunCommand("cd '" + Dir.string() + "' && cat c0.pem c1.pem >chain0.pem && cat c2.pem c3.pem " +
             ">chain1.pem");
  EXPECT_TRUE(OpensslVerifies(Dir, "c1.pem", "chain0.pem", "c0.pem"));
  EXPECT_TRUE(OpensslVerifies(Dir, "c3.pem", "chain1.pem", "c2.pem"));
}

} // namespace
} // namespace hostdxe::testing
