// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>

#include "common/ModuleGlobals.h"
#include "host/devices/platform/crypto/CryptoService.h"
#include "host/devices/platform/crypto/VerifierEnvironment.h"
#include "imageverify/ImageDigest.h"
#include "imageverify/ImageVerifyGuids.h"
#include "imageverify/ImageVerifyState.h"
#include "tests/imageverify/support/PeFixture.h"
#include "tests/imageverify/support/TestPki.h"

namespace hostdxe::testing {
namespace {

// The PKCS#7 blob of the first certificate table entry of a signed fixture.
std::vector<std::uint8_t> SignatureBlob(const std::vector<std::uint8_t> &Signed) {
  const std::uint32_t Entry = FixtureSecurityEntryOffset(true);
  std::uint32_t Offset, Length;
  std::memcpy(&Offset, Signed.data() + Entry, 4);
  std::memcpy(&Length, Signed.data() + Offset, 4);
  return {Signed.begin() + Offset + 8, Signed.begin() + Offset + Length};
}

class CryptoServiceTest : public ::testing::Test {
protected:
  CryptoServiceTest() : Crypto(Environment.SystemTable()->BootServices) {}

  EFI_STATUS Call(const std::vector<std::uint8_t> &Blob, UINT8 Operation, VOID **Data,
                  UINTN *DataSize, const std::vector<std::uint8_t> &Trusted = {}) {
    auto *Protocol = Crypto.Protocol();
    return Protocol->Pkcs7Operation(Protocol, Blob.data(), Blob.size(),
                                    Trusted.empty() ? nullptr : Trusted.data(), Trusted.size(),
                                    Data, DataSize, Operation, 3);
  }
  // The DER certificates of a certificate list, in order.
  std::vector<std::vector<std::uint8_t>> ListOf(UINT8 Operation,
                                                const std::vector<std::uint8_t> &Blob) {
    VOID *List = nullptr;
    UINTN Size = 0;
    EXPECT_EQ(Call(Blob, Operation, &List, &Size), EFI_SUCCESS);
    std::vector<std::vector<std::uint8_t>> Certificates;
    if (List == nullptr) {
      return Certificates;
    }
    const auto *Bytes = static_cast<const std::uint8_t *>(List);
    for (unsigned Index = 0; Index < Bytes[0]; Index++) {
      CRYPTO_CERTIFICATE_LIST_ENTRY Entry;
      std::memcpy(&Entry, Bytes + 1 + 12 * Index, 12);
      const auto *Der = reinterpret_cast<const std::uint8_t *>(Entry.CertificateAddress);
      EXPECT_GE(Der, Bytes);
      EXPECT_LE(Der + Entry.CertificateSize, Bytes + Size) << "certificates lie in the block";
      Certificates.emplace_back(Der, Der + Entry.CertificateSize);
    }
    Environment.SystemTable()->BootServices->FreePool(List);
    return Certificates;
  }

  crypto::VerifierEnvironment Environment;
  crypto::CryptoService Crypto;
};

TEST_F(CryptoServiceTest, ReportsTheContentDigestAlgorithm) {
  const auto &Kit = TestPki::Get();
  const std::pair<const std::vector<std::uint8_t> *, UINT8> Cases[] = {
      {&Kit.Signed, CRYPTO_DIGEST_SHA256}, {&Kit.SignedSha384WithExtras, CRYPTO_DIGEST_SHA384}};
  for (auto [Image, Expected] : Cases) {
    UINT8 Algorithm = 0xFF;
    VOID *Data = &Algorithm;
    UINTN Size = 0;
    EXPECT_EQ(Call(SignatureBlob(*Image), CRYPTO_PKCS7_GET_DIGEST_ALG, &Data, &Size), EFI_SUCCESS);
    EXPECT_EQ(Algorithm, Expected);
  }
}

TEST_F(CryptoServiceTest, ListsTheSignerChainAndTheOtherCertificates) {
  const auto &Kit = TestPki::Get();
  auto Blob = SignatureBlob(Kit.SignedSha384WithExtras);
  auto Chain = ListOf(CRYPTO_PKCS7_SIGNER_CERTS, Blob);
  ASSERT_EQ(Chain.size(), 2u);
  EXPECT_EQ(Chain[0], Kit.SignerCertificate);
  EXPECT_EQ(Chain[1], Kit.CaCertificate);
  auto Others = ListOf(CRYPTO_PKCS7_OTHER_CERTS, Blob);
  ASSERT_EQ(Others.size(), 1u);
  EXPECT_EQ(Others[0], Kit.OtherCaCertificate);
  EXPECT_TRUE(ListOf(CRYPTO_PKCS7_OTHER_CERTS, SignatureBlob(Kit.Signed)).empty())
      << "sbsign carries only the signer";
  EXPECT_EQ(Environment.OutstandingAllocations(), 0u);
}

TEST_F(CryptoServiceTest, VerifiesAgainstCertificatesAndToBeSignedHashes) {
  const auto &Kit = TestPki::Get();
  const auto &Image = Kit.SignedSha384WithExtras;
  InitializeModuleGlobals(Environment.ImageHandle(), Environment.SystemTable());
  IMAGE_VERIFY_MODULE_STATE Saved = gImageVerifyState;
  gImageVerifyState.CryptoService = Crypto.Protocol();
  BeginImageVerification(Image.data(), Image.size());
  gVerification.PeHeaderOffset = FixtureNtOffset;
  ASSERT_TRUE(HashImage(HASH_ALGORITHM_SHA384));
  std::vector<std::uint8_t> Digest(gVerification.Digest, gVerification.Digest + 48);
  gImageVerifyState = Saved;

  auto HashEntry = [](const std::vector<std::uint8_t> &Certificate) {
    auto Entry = CertificateTbsSha256(Certificate);
    Entry.resize(32 + 16, 0); // the hash, then a revocation time
    return Entry;
  };
  struct Case {
    const char *Label;
    std::vector<std::uint8_t> Trusted;
    bool Verifies;
  };
  const Case Cases[] = {
      {"the signer's CA", Kit.CaCertificate, true},
      {"the signer", Kit.SignerCertificate, true},
      {"a certificate carried but not in the chain", Kit.OtherCaCertificate, false},
      {"the signer's to-be-signed hash", HashEntry(Kit.SignerCertificate), true},
      {"the CA's to-be-signed hash", HashEntry(Kit.CaCertificate), true},
      {"another to-be-signed hash", HashEntry(Kit.OtherCaCertificate), false},
      {"bytes that are neither", std::vector<std::uint8_t>(40, 0x30), false},
  };
  auto Blob = SignatureBlob(Image);
  for (const auto &Entry : Cases) {
    for (UINT8 Operation : {CRYPTO_PKCS7_VERIFY_ALLOWED, CRYPTO_PKCS7_VERIFY_FORBIDDEN}) {
      VOID *Data = Digest.data();
      UINTN Size = Digest.size();
      EXPECT_EQ(Call(Blob, Operation, &Data, &Size, Entry.Trusted) == EFI_SUCCESS, Entry.Verifies)
          << Entry.Label << " (operation " << int(Operation) << ")";
    }
  }
  auto Wrong = Digest;
  Wrong[0] ^= 1;
  VOID *Data = Wrong.data();
  UINTN Size = Wrong.size();
  EXPECT_EQ(Call(Blob, CRYPTO_PKCS7_VERIFY_ALLOWED, &Data, &Size, Kit.CaCertificate),
            EFI_SECURITY_VIOLATION)
      << "another image's digest";
  auto Tampered = Blob;
  Tampered[Tampered.size() - 10] ^= 0xFF; // inside the signature value
  Data = Digest.data();
  Size = Digest.size();
  EXPECT_EQ(Call(Tampered, CRYPTO_PKCS7_VERIFY_ALLOWED, &Data, &Size, Kit.CaCertificate),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Call({0x30, 0x03, 0x02, 0x01, 0x00}, CRYPTO_PKCS7_VERIFY_ALLOWED, &Data, &Size,
                 Kit.CaCertificate),
            EFI_SECURITY_VIOLATION)
      << "not a PKCS#7 blob";
  EXPECT_EQ(Call(Blob, CRYPTO_PKCS7_RELEASE, nullptr, nullptr), EFI_SUCCESS);
}

TEST_F(CryptoServiceTest, TimestampSigningTime) {
  const auto &Kit = TestPki::Get();
  auto Blob = SignatureBlob(Kit.Timestamped);
  VOID *Data = nullptr;
  UINTN Seconds = 0;
  ASSERT_EQ(Call(Blob, CRYPTO_PKCS7_VERIFY_TIMESTAMP, &Data, &Seconds, Kit.TsaCertificate),
            EFI_SUCCESS);
  EXPECT_EQ(Seconds, static_cast<UINTN>(TestPki::TimestampTime));
  EXPECT_EQ(Call(Blob, CRYPTO_PKCS7_VERIFY_TIMESTAMP, &Data, &Seconds, Kit.CaCertificate),
            EFI_SECURITY_VIOLATION)
      << "a timestamp authority not trusted by the entry";
  EXPECT_EQ(Call(SignatureBlob(Kit.Signed), CRYPTO_PKCS7_VERIFY_TIMESTAMP, &Data, &Seconds,
                 Kit.TsaCertificate),
            EFI_SECURITY_VIOLATION)
      << "no timestamp";
}

TEST_F(CryptoServiceTest, HashRegionsRefusesUnknownAlgorithms) {
  UINT8 Digest[64];
  const EFI_GUID Unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  auto *Protocol = Crypto.Protocol();
  EXPECT_EQ(Protocol->HashRegions(Protocol, &Unknown, 0, nullptr, nullptr, Digest),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Protocol->HashRegions(Protocol, &gHashAlgorithmSha256Guid, 1, nullptr, nullptr, Digest),
            EFI_INVALID_PARAMETER);
}

} // namespace
} // namespace hostdxe::testing
