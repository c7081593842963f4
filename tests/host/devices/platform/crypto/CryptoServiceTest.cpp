// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "common/ModuleGlobals.h"
#include "host/devices/platform/crypto/CryptoService.h"
#include "host/devices/platform/crypto/VerifierEnvironment.h"
#include "imageverify/ImageDigest.h"
#include "imageverify/ImageVerifyGuids.h"
#include "imageverify/ImageVerifyState.h"
#include "tests/imageverify/support/PeFixture.h"
#include "tests/imageverify/support/SignatureSurgery.h"
#include "tests/imageverify/support/TestPki.h"

namespace hostdxe::testing {
namespace {

std::vector<std::uint8_t> SignatureBlob(const std::vector<std::uint8_t> &Signed) {
  return SignatureBlobOf(Signed);
}

// Drives the crypto protocol through its function table, the way a firmware caller would. The
// helpers below turn its raw pointers, sizes and statuses into vectors and optionals, and free
// what the service allocates for them.
class CryptoServiceTest : public ::testing::Test {
protected:
  CryptoServiceTest() : Crypto(Environment.SystemTable()->BootServices) {}

  // Data and DataSize change their role with the operation: they bring in an image digest or a
  // trust anchor, or take back a list, an algorithm or a time. An empty Trusted is passed as a
  // null pointer of size 0. Kind is merged into the flags and may carry an anchor kind as well.
  EFI_STATUS Call(const std::vector<std::uint8_t> &Blob, UINT8 Operation, VOID **Data,
                  UINTN *DataSize, const std::vector<std::uint8_t> &Trusted = {},
                  UINT32 Kind = CRYPTO_TRUSTED_CERTIFICATE) {
    auto *Protocol = Crypto.Protocol();
    return Protocol->Pkcs7Operation(Protocol, Blob.data(), Blob.size(),
                                    Trusted.empty() ? nullptr : Trusted.data(), Trusted.size(),
                                    Data, DataSize, Operation, CRYPTO_PKCS7_FLAGS_DATABASE | Kind);
  }
  // The signing time operation 16 reports for Blob against a dbt entry, if any.
  std::optional<UINTN> TimestampOf(const std::vector<std::uint8_t> &Blob,
                                   const std::vector<std::uint8_t> &Trusted) {
    VOID *Data = nullptr;
    // The time comes back in the size parameter, as a number of seconds and not a length.
    UINTN Seconds = 0;
    // Any status but success becomes nullopt. A test that must tell a malformed entry from a
    // missing timestamp has to use Call and look at the status itself.
    if (Call(Blob, CRYPTO_PKCS7_VERIFY_TIMESTAMP, &Data, &Seconds, Trusted) != EFI_SUCCESS) {
      return std::nullopt;
    }
    return Seconds;
  }
  // The DER certificates of a certificate list, in order.
  std::vector<std::vector<std::uint8_t>> ListOf(UINT8 Operation,
                                                const std::vector<std::uint8_t> &Blob) {
    VOID *List = nullptr;
    UINTN Size = 0;
    // EXPECT is used here and below because ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(Call(Blob, Operation, &List, &Size), EFI_SUCCESS);
    std::vector<std::vector<std::uint8_t>> Certificates;
    // A null list with success means there are no certificates; it has to be caught before its
    // count byte is read.
    if (List == nullptr) {
      return Certificates;
    }
    const auto *Bytes = static_cast<const std::uint8_t *>(List);
    // The block opens with one count byte, followed by entries of 12 bytes: the first at offset 1,
    // the second at offset 13.
    for (unsigned Index = 0; Index < Bytes[0]; Index++) {
      CRYPTO_CERTIFICATE_LIST_ENTRY Entry;
      // The entries start at odd offsets, so each is copied into an aligned variable before its
      // fields are read.
      std::memcpy(&Entry, Bytes + 1 + 12 * Index, 12);
      const auto *Der = reinterpret_cast<const std::uint8_t *>(Entry.CertificateAddress);
      EXPECT_GE(Der, Bytes);
      EXPECT_LE(Der + Entry.CertificateSize, Bytes + Size) << "certificates lie in the block";
      // The entry's address points into the block, so the certificate is copied out before
      // FreePool below.
      Certificates.emplace_back(Der, Der + Entry.CertificateSize);
    }
    // The caller owns the list. Without this call the tests that expect no outstanding allocations
    // would fail.
    Environment.SystemTable()->BootServices->FreePool(List);
    return Certificates;
  }

  // The Authenticode digest of a fixture image with the algorithm given.
  std::vector<std::uint8_t> DigestOf(const std::vector<std::uint8_t> &Image, UINT8 Algorithm) {
    InitializeModuleGlobals(Environment.ImageHandle(), Environment.SystemTable());
    // The hashing code works on module globals, so this helper borrows them: it saves the state,
    // puts in this fixture's service and restores the state at the end. A return added in between
    // would leave the borrowed state in place.
    IMAGE_VERIFY_MODULE_STATE Saved = gImageVerifyState;
    gImageVerifyState.CryptoService = Crypto.Protocol();
    BeginImageVerification(Image.data(), Image.size());
    // No step that looks for the PE header is run here, so HashImage is told where the fixture
    // images have it.
    gVerification.PeHeaderOffset = FixtureNtOffset;
    EXPECT_TRUE(HashImage(Algorithm));
    // Only DigestSize bytes of the buffer belong to the chosen algorithm.
    std::vector<std::uint8_t> Digest(gVerification.Digest,
                                     gVerification.Digest + gVerification.DigestSize);
    gImageVerifyState = Saved;
    return Digest;
  }
  // Operation 13: does Revocation (of RevocationKind) revoke the chain from
  // Blob's signer up to Anchor (of AnchorKind)?
  EFI_STATUS RevokesThrough(const std::vector<std::uint8_t> &Blob,
                            const std::vector<std::uint8_t> &Anchor, UINT32 AnchorKind,
                            const std::vector<std::uint8_t> &Revocation, UINT32 RevocationKind) {
    // For this operation Data and Size carry the anchor, while the revocation entry goes in as the
    // trusted data. The cast only fits the parameter's type.
    VOID *Data = const_cast<std::uint8_t *>(Anchor.data());
    UINTN Size = Anchor.size();
    // Both kinds travel in the same flags word, with CRYPTO_ANCHOR_KIND keeping the anchor's apart
    // from the revocation's. Success means that the chain is revoked.
    return Call(Blob, CRYPTO_PKCS7_VERIFY_ANCHOR_FORBIDDEN, &Data, &Size, Revocation,
                RevocationKind | CRYPTO_ANCHOR_KIND(AnchorKind));
  }

  // Declared before Crypto because members are built in this order: the service takes its boot
  // services from the environment, and is destroyed before it.
  crypto::VerifierEnvironment Environment;
  crypto::CryptoService Crypto;
};

TEST_F(CryptoServiceTest, ReportsTheContentDigestAlgorithm) {
  const auto &Kit = TestPki::Get();
  const std::pair<const std::vector<std::uint8_t> *, UINT8> Cases[] = {
      {&Kit.Signed, CRYPTO_DIGEST_SHA256}, {&Kit.SignedSha384WithExtras, CRYPTO_DIGEST_SHA384}};
  for (auto [Image, Expected] : Cases) {
    // Data points at this byte and the service writes its answer there. The start value differs
    // from the expected algorithms, so a call that writes nothing is noticed.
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
  // The count is asserted because the elements are indexed next. The order matters too: the signer
  // first, then its issuer.
  ASSERT_EQ(Chain.size(), 2u);
  EXPECT_EQ(Chain[0], Kit.SignerCertificate);
  EXPECT_EQ(Chain[1], Kit.CaCertificate);
  // A certificate the signature carries appears in one list or the other: this one holds those
  // that are not on the signer's chain.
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
  std::vector<std::uint8_t> Digest = DigestOf(Image, HASH_ALGORITHM_SHA384);

  auto HashEntry = [](const std::vector<std::uint8_t> &Certificate, std::size_t Size,
                      bool WithTime) {
    // Size picks the hash: 32 bytes for SHA-256, 48 for SHA-384 and 64 for SHA-512.
    auto Entry = CertificateTbsHash(Certificate, Size);
    if (WithTime) {
      // With the time, a SHA-256 entry has 32 + 16 = 48 bytes, exactly the length of a bare
      // SHA-384 hash. Length therefore cannot tell the kinds apart.
      Entry.resize(Size + 16, 0); // the hash, then a revocation time
    }
    return Entry;
  };
  struct Case {
    const char *Label;
    std::vector<std::uint8_t> Trusted;
    UINT32 Kind;
    bool Verifies;
  };
  // The kind is the one the entry's list type names, never one guessed
  // from the entry's length.
  const Case Cases[] = {
      {"the signer's CA", Kit.CaCertificate, CRYPTO_TRUSTED_CERTIFICATE, true},
      {"the signer", Kit.SignerCertificate, CRYPTO_TRUSTED_CERTIFICATE, true},
      {"a certificate carried but not in the chain", Kit.OtherCaCertificate,
       CRYPTO_TRUSTED_CERTIFICATE, false},
      {"the signer's SHA-256 to-be-signed hash", HashEntry(Kit.SignerCertificate, 32, true),
       CRYPTO_TRUSTED_TBS_SHA256, true},
      {"the CA's SHA-256 to-be-signed hash", HashEntry(Kit.CaCertificate, 32, true),
       CRYPTO_TRUSTED_TBS_SHA256, true},
      {"a SHA-256 hash stored without its revocation time",
       HashEntry(Kit.SignerCertificate, 32, false), CRYPTO_TRUSTED_TBS_SHA256, true},
      {"a SHA-384 hash", HashEntry(Kit.SignerCertificate, 48, true), CRYPTO_TRUSTED_TBS_SHA384,
       true},
      {"a SHA-512 hash stored without its revocation time",
       HashEntry(Kit.SignerCertificate, 64, false), CRYPTO_TRUSTED_TBS_SHA512, true},
      {"a SHA-384 hash taken as SHA-256", HashEntry(Kit.SignerCertificate, 48, false),
       CRYPTO_TRUSTED_TBS_SHA256, false},
      {"a hash shorter than its kind", HashEntry(Kit.SignerCertificate, 32, false),
       CRYPTO_TRUSTED_TBS_SHA384, false},
      {"a certificate given as a hash", Kit.CaCertificate, CRYPTO_TRUSTED_TBS_SHA256, false},
      {"another to-be-signed hash", HashEntry(Kit.OtherCaCertificate, 32, true),
       CRYPTO_TRUSTED_TBS_SHA256, false},
      {"a hash given as a certificate", HashEntry(Kit.SignerCertificate, 32, true),
       CRYPTO_TRUSTED_CERTIFICATE, false},
      {"bytes that are neither", std::vector<std::uint8_t>(40, 0x30), CRYPTO_TRUSTED_CERTIFICATE,
       false},
  };
  auto Blob = SignatureBlob(Image);
  for (const auto &Entry : Cases) {
    // Success means the same to both operations, that the entry matches the signature; whether
    // this admits or rejects the image is up to the caller.
    for (UINT8 Operation : {CRYPTO_PKCS7_VERIFY_ALLOWED, CRYPTO_PKCS7_VERIFY_FORBIDDEN}) {
      // Data and Size are passed by address, so they are set afresh for each call.
      VOID *Data = Digest.data();
      UINTN Size = Digest.size();
      // Only success or no success is compared here, because the failing cases do not share one
      // status: some entries merely do not match, others are malformed.
      EXPECT_EQ(Call(Blob, Operation, &Data, &Size, Entry.Trusted, Entry.Kind) == EFI_SUCCESS,
                Entry.Verifies)
          << Entry.Label << " (operation " << int(Operation) << ")";
    }
  }
  auto Wrong = Digest;
  // One flipped bit is enough: the signature is genuine and the CA is the right one, but the
  // digest is no longer the one that was signed.
  Wrong[0] ^= 1;
  VOID *Data = Wrong.data();
  UINTN Size = Wrong.size();
  EXPECT_EQ(Call(Blob, CRYPTO_PKCS7_VERIFY_ALLOWED, &Data, &Size, Kit.CaCertificate),
            EFI_SECURITY_VIOLATION)
      << "another image's digest";
  auto Tampered = Blob;
  Tampered[Tampered.size() - 10] ^= 0xFF; // inside the signature value
  // The true digest again, so that the damaged signature is the only reason to fail.
  Data = Digest.data();
  Size = Digest.size();
  EXPECT_EQ(Call(Tampered, CRYPTO_PKCS7_VERIFY_ALLOWED, &Data, &Size, Kit.CaCertificate),
            EFI_SECURITY_VIOLATION);
  // These bytes are well-formed DER, a sequence holding the integer 0, so the refusal is about the
  // content and not the encoding.
  EXPECT_EQ(Call({0x30, 0x03, 0x02, 0x01, 0x00}, CRYPTO_PKCS7_VERIFY_ALLOWED, &Data, &Size,
                 Kit.CaCertificate),
            EFI_SECURITY_VIOLATION)
      << "not a PKCS#7 blob";
  // Release needs neither data nor size and accepts null for both.
  EXPECT_EQ(Call(Blob, CRYPTO_PKCS7_RELEASE, nullptr, nullptr), EFI_SUCCESS);
}

// Revocation through a trust anchor judges the path that validates from the
// signer up to that db entry, whatever the signature carries: sbsign's
// signature carries only its signer.
TEST_F(CryptoServiceTest, RevokesThroughTheChainUpToATrustAnchor) {
  const auto &Kit = TestPki::Get();
  auto OnlySigner = SignatureBlob(Kit.Signed);
  // The intermediate is stripped from the signature, so the path can be built only with the copy
  // supplied as the anchor.
  auto NoIntermediate = SignatureBlob(CarryingOnlyTheSigner(Kit.ChainImage("MidCa")));
  auto RootHash = CertificateTbsHash(Kit.CaCertificate, 32);
  // Expected tells three outcomes apart: success for a revoked chain, EFI_SECURITY_VIOLATION for
  // an entry that does not revoke it, and EFI_COMPROMISED_DATA for one that cannot be read.
  struct Case {
    const char *Label;
    const std::vector<std::uint8_t> *Blob;
    std::vector<std::uint8_t> Anchor;
    UINT32 AnchorKind;
    std::vector<std::uint8_t> Revocation;
    UINT32 RevocationKind;
    EFI_STATUS Expected;
  };
  // An anchor does not end the judgement: the root revokes even when the anchor is an intermediate
  // below it. An entry equal to the anchor does not revoke if the signer has no path to that
  // anchor.
  const Case Cases[] = {
      {"the anchor itself", &OnlySigner, Kit.CaCertificate, CRYPTO_TRUSTED_CERTIFICATE,
       Kit.CaCertificate, CRYPTO_TRUSTED_CERTIFICATE, EFI_SUCCESS},
      {"the anchor's to-be-signed hash", &OnlySigner, Kit.CaCertificate, CRYPTO_TRUSTED_CERTIFICATE,
       RootHash, CRYPTO_TRUSTED_TBS_SHA256, EFI_SUCCESS},
      {"the signer on the path", &OnlySigner, Kit.CaCertificate, CRYPTO_TRUSTED_CERTIFICATE,
       Kit.SignerCertificate, CRYPTO_TRUSTED_CERTIFICATE, EFI_SUCCESS},
      {"the root that issued an intermediate anchor the signature leaves out", &NoIntermediate,
       Kit.Der("MidCa"), CRYPTO_TRUSTED_CERTIFICATE, Kit.CaCertificate, CRYPTO_TRUSTED_CERTIFICATE,
       EFI_SUCCESS},
      {"a certificate off the path", &OnlySigner, Kit.CaCertificate, CRYPTO_TRUSTED_CERTIFICATE,
       Kit.OtherCaCertificate, CRYPTO_TRUSTED_CERTIFICATE, EFI_SECURITY_VIOLATION},
      {"an entry the signer does not validate up to", &OnlySigner, Kit.OtherCaCertificate,
       CRYPTO_TRUSTED_CERTIFICATE, Kit.OtherCaCertificate, CRYPTO_TRUSTED_CERTIFICATE,
       EFI_SECURITY_VIOLATION},
      {"a malformed forbidden entry", &OnlySigner, Kit.CaCertificate, CRYPTO_TRUSTED_CERTIFICATE,
       std::vector<std::uint8_t>(40, 0x30), CRYPTO_TRUSTED_CERTIFICATE, EFI_COMPROMISED_DATA},
  };
  for (const auto &Entry : Cases) {
    EXPECT_EQ(RevokesThrough(*Entry.Blob, Entry.Anchor, Entry.AnchorKind, Entry.Revocation,
                             Entry.RevocationKind),
              Entry.Expected)
        << Entry.Label;
  }
  // RevokesThrough frees nothing, so a count of zero shows that the operation itself leaves no
  // pool allocation behind.
  EXPECT_EQ(Environment.OutstandingAllocations(), 0u);
}

// A forbidden database must be able to tell an entry that does not match
// from one that cannot be matched at all.
TEST_F(CryptoServiceTest, MalformedTrustedEntriesAreReportedAsSuch) {
  const auto &Kit = TestPki::Get();
  auto Blob = SignatureBlob(Kit.Signed);
  auto Digest = DigestOf(Kit.Signed, HASH_ALGORITHM_SHA256);
  struct Case {
    const char *Label;
    std::vector<std::uint8_t> Trusted;
    UINT32 Kind;
  };
  auto Padded = Kit.SignerCertificate;
  // The certificate is intact and is the signer's own, which would match without the four zero
  // bytes; the entry must be exactly one certificate.
  Padded.resize(Padded.size() + 4, 0);
  const Case Cases[] = {
      {"a certificate with 4 bytes after it", Padded, CRYPTO_TRUSTED_CERTIFICATE},
      {"bytes that are no certificate", std::vector<std::uint8_t>(40, 0x30),
       CRYPTO_TRUSTED_CERTIFICATE},
      {"a hash shorter than its kind", std::vector<std::uint8_t>(47, 0), CRYPTO_TRUSTED_TBS_SHA384},
  };
  for (const auto &Entry : Cases) {
    // The timestamp operation is included although this signature has no timestamp: the malformed
    // entry must be reported even then.
    for (UINT8 Operation : {CRYPTO_PKCS7_VERIFY_ALLOWED, CRYPTO_PKCS7_VERIFY_FORBIDDEN,
                            CRYPTO_PKCS7_VERIFY_TIMESTAMP}) {
      VOID *Data = Digest.data();
      UINTN Size = Digest.size();
      // The exact status matters: EFI_SECURITY_VIOLATION would say that the entry is readable and
      // does not match.
      EXPECT_EQ(Call(Blob, Operation, &Data, &Size, Entry.Trusted, Entry.Kind),
                EFI_COMPROMISED_DATA)
          << Entry.Label << " (operation " << int(Operation) << ")";
    }
  }
}

// A carried certificate is found as an issuer by the key identifier its
// child names, not only by name: the root's key certified again under
// another name still revokes the signer it signed.
TEST_F(CryptoServiceTest, TheRootsKeyUnderAnotherNameRevokesWhatItSigned) {
  const auto &Kit = TestPki::Get();
  // The signature carries the renamed certificate in place of the root that the signer names as
  // its issuer, so a search by name alone would not connect the two.
  auto Blob = WithCarriedCertificates(SignatureBlob(Kit.Signed),
                                      {Kit.SignerCertificate, Kit.Der("RenamedRootCa")});
  auto Digest = DigestOf(Kit.Signed, HASH_ALGORITHM_SHA256);
  VOID *Data = Digest.data();
  UINTN Size = Digest.size();
  // The entry is the hash of the renamed certificate, not of the original root, so success
  // requires that the renamed one was taken as the signer's issuer.
  EXPECT_EQ(Call(Blob, CRYPTO_PKCS7_VERIFY_FORBIDDEN, &Data, &Size,
                 CertificateTbsHash(Kit.Der("RenamedRootCa"), 32), CRYPTO_TRUSTED_TBS_SHA256),
            EFI_SUCCESS);
}

TEST_F(CryptoServiceTest, TimestampSigningTime) {
  const auto &Kit = TestPki::Get();
  auto Blob = SignatureBlob(Kit.Timestamped);
  EXPECT_EQ(TimestampOf(Blob, Kit.TsaCertificate), static_cast<UINTN>(TestPki::TimestampTime));
  EXPECT_EQ(TimestampOf(Blob, Kit.CaCertificate), std::nullopt)
      << "a timestamp authority not trusted by the entry";
  // The authority is the right one here, so the missing token is what leaves the result empty.
  EXPECT_EQ(TimestampOf(SignatureBlob(Kit.Signed), Kit.TsaCertificate), std::nullopt)
      << "no timestamp";
}

// Which tokens stand for a signing time: only those of a time-stamping
// authority (its extended key usage critical), over this very signature,
// under either attribute; times past 2038 are kept whole.
TEST_F(CryptoServiceTest, TimestampTokensOfATimeStampingAuthorityOnly) {
  const auto &Kit = TestPki::Get();
  auto Blob = SignatureBlob(Kit.Signed);
  // Makes a token over Blob's signature and attaches it to that same Blob, under the attribute Oid
  // names. Cases thus differ only in stamper, time and attribute.
  auto Stamped = [&](const std::string &Stamper, std::int64_t Time, const char *Oid) {
    return WithTimestampToken(Blob, MakeTimestampToken(Blob, Kit.Dir, Stamper, Time), Oid);
  };
  const std::int64_t Time = 1680000000; // 2023-03-28
  struct Case {
    const char *Label;
    std::vector<std::uint8_t> Blob;
    std::vector<std::uint8_t> Dbt;
    std::optional<UINTN> Seconds;
  };
  // 0x7FFFFFFF is the last second a signed 32-bit time can hold, and the next one would turn
  // negative in it. The self-stamping signer is tried against its own CA, so its certificate's
  // usage is at fault and not its issuer. The moved token is genuine and gives a time on its own
  // signature.
  const Case Cases[] = {
      {"a time-stamping authority", Stamped("TimestampAuthority", Time, AuthenticodeTimestampOid),
       Kit.TsaCertificate, Time},
      {"under id-aa-timeStampToken", Stamped("TimestampAuthority", Time, StandardTimestampOid),
       Kit.TsaCertificate, Time},
      {"2038-01-19 03:14:07", Stamped("TimestampAuthority", 0x7FFFFFFF, AuthenticodeTimestampOid),
       Kit.TsaCertificate, 0x7FFFFFFF},
      {"2038-01-19 03:14:08", Stamped("TimestampAuthority", 0x80000000LL, AuthenticodeTimestampOid),
       Kit.TsaCertificate, 0x80000000ULL},
      {"the signer stamping itself", Stamped("ImageSigner", Time, AuthenticodeTimestampOid),
       Kit.CaCertificate, std::nullopt},
      {"a stamper without extended key usage",
       Stamped("UsagelessStamper", Time, AuthenticodeTimestampOid), Kit.TsaCertificate,
       std::nullopt},
      {"a stamper whose time-stamping usage is not critical",
       Stamped("NonCriticalStamper", Time, AuthenticodeTimestampOid), Kit.TsaCertificate,
       std::nullopt},
      {"a token moved from another signature",
       WithTimestampToken(SignatureBlob(Kit.SignedSha384WithExtras),
                          TimestampTokenOf(SignatureBlob(Kit.Timestamped)),
                          AuthenticodeTimestampOid),
       Kit.TsaCertificate, std::nullopt},
  };
  for (const auto &Entry : Cases) {
    EXPECT_EQ(TimestampOf(Entry.Blob, Entry.Dbt), Entry.Seconds) << Entry.Label;
  }
  EXPECT_EQ(Environment.OutstandingAllocations(), 0u);
}

TEST_F(CryptoServiceTest, HashRegionsRefusesUnknownAlgorithms) {
  // Room for the longest digest used in these tests, SHA-512 with 64 bytes.
  UINT8 Digest[64];
  const EFI_GUID Unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  auto *Protocol = Crypto.Protocol();
  // With no regions the null arrays are no error, so the unknown algorithm decides the status.
  EXPECT_EQ(Protocol->HashRegions(Protocol, &Unknown, 0, nullptr, nullptr, Digest),
            EFI_UNSUPPORTED);
  // The algorithm is known here, but one region is announced without an address or a length for
  // it.
  EXPECT_EQ(Protocol->HashRegions(Protocol, &gHashAlgorithmSha256Guid, 1, nullptr, nullptr, Digest),
            EFI_INVALID_PARAMETER);
}

} // namespace
} // namespace hostdxe::testing
