// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "imageverify/ImageAuthentication.h"
#include "imageverify/ImageDigest.h"
#include "imageverify/ImageVerifyGuids.h"
#include "tests/imageverify/support/PeFixture.h"
#include "tests/imageverify/support/SignatureDatabases.h"
#include "tests/imageverify/support/TestPki.h"
#include "tests/imageverify/support/VerifierScenario.h"

namespace hostdxe::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The certificate table entries of a signed fixture, each padded to 8 bytes.
std::vector<std::uint8_t> CertificateEntries(const std::vector<std::uint8_t> &Signed) {
  // The security directory entry holds a plain file offset and a size, four bytes each, so both
  // can be used directly as positions in the file's bytes.
  const std::uint32_t Entry = FixtureSecurityEntryOffset(true);
  auto Read32 = [&](std::uint32_t At) {
    std::uint32_t Value;
    std::memcpy(&Value, Signed.data() + At, 4);
    return Value;
  };
  std::vector<std::uint8_t> Table(Signed.begin() + Read32(Entry),
                                  Signed.begin() + Read32(Entry) + Read32(Entry + 4));
  // Rounds up to the next multiple of 8, so 77 bytes become (77 + 7) / 8 * 8 = 80. Without the
  // padding a table appended after this one would start off the 8-byte boundary on which the next
  // certificate is looked for.
  Table.resize((Table.size() + 7) / 8 * 8, 0);
  return Table;
}

// The unsigned fixture with the certificate tables of First and Second, in order.
std::vector<std::uint8_t> DoublySigned(const std::vector<std::uint8_t> &First,
                                       const std::vector<std::uint8_t> &Second) {
  // Works on a copy, so the shared kit keeps its unsigned image. Both signatures must have been
  // made over these same bytes; the Authenticode digest leaves out the security entry and the
  // table, so filling them in does not disturb it.
  auto Image = TestPki::Get().Unsigned;
  auto Table = Concat(CertificateEntries(First), CertificateEntries(Second));
  // The joined table goes right behind the image, so its offset is the image size before the two
  // are concatenated.
  PutUint32(Image, FixtureSecurityEntryOffset(true), static_cast<std::uint32_t>(Image.size()));
  PutUint32(Image, FixtureSecurityEntryOffset(true) + 4, static_cast<std::uint32_t>(Table.size()));
  return Concat(Image, Table);
}

// Globals, because the protocol holds a plain function pointer that cannot carry state of its own.
// RealPkcs7 has to be filled in before CountingPkcs7 is installed, or the forwarding call would go
// through a null pointer.
int DigestAlgorithmQueries = 0;
CRYPTO_SERVICE_PKCS7_OPERATION RealPkcs7 = nullptr;

EFI_STATUS EFIAPI CountingPkcs7(CRYPTO_SERVICE_PROTOCOL *This, const VOID *P7, UINTN P7Size,
                                const VOID *Trusted, UINTN TrustedSize, VOID **Data,
                                UINTN *DataSize, UINT8 Operation, UINT32 Flags) {
  // The comparison adds 1 for a digest algorithm query and 0 for other operations, and the call is
  // forwarded unchanged in both cases.
  DigestAlgorithmQueries += Operation == CRYPTO_PKCS7_GET_DIGEST_ALG;
  return RealPkcs7(This, P7, P7Size, Trusted, TrustedSize, Data, DataSize, Operation, Flags);
}

class ImageAuthentication : public VerifierScenario {};

// The first signature comes from a CA that is not in db, the second from the one that is. An
// untrusted signature lets the walk go on, while one whose CA is in dbx ends it with a refusal.
TEST_F(ImageAuthentication, EverySignatureIsWalkedUntilOneIsForbidden) {
  const auto &Kit = TestPki::Get();
  SetDatabase(u"db", CaInDb());
  EXPECT_EQ(Verify(DoublySigned(Kit.SignedByOther, Kit.Signed)), EFI_SUCCESS)
      << "the second signature verifies";

  DigestAlgorithmQueries = 0;
  // The real function is saved before it is replaced, and the counter is cleared first so that the
  // earlier verification does not count.
  RealPkcs7 = Crypto.Protocol()->Pkcs7Operation;
  Crypto.Protocol()->Pkcs7Operation = CountingPkcs7;
  SetDatabase(u"dbx", SignatureList(gCertX509Guid, {Kit.OtherCaCertificate}));
  EXPECT_EQ(Verify(DoublySigned(Kit.SignedByOther, Kit.Signed)), EFI_ACCESS_DENIED);
  EXPECT_EQ(DigestAlgorithmQueries, 1) << "the second signature is not looked at";
  // The checks since the swap are EXPECT and not ASSERT, so a failure still gets here and the real
  // function is put back.
  Crypto.Protocol()->Pkcs7Operation = RealPkcs7;
}

TEST_F(ImageAuthentication, SignerCaInDbAllowsAndPublishesTheAuthority) {
  // The SHA-256 list stands in front of the CA so that the matching certificate has a non-zero
  // offset in db; with the CA first, a wrong base for the offset would be harder to notice.
  SetDatabase(u"db",
              Concat(SignatureList(gCertSha256Guid, {std::vector<std::uint8_t>(32, 1)}), CaInDb()));
  EXPECT_EQ(Verify(TestPki::Get().Signed), EFI_SUCCESS);
  EXPECT_THAT(Actions(), IsEmpty());
  auto *Authority = static_cast<VERIFYING_AUTHORITY_TABLE *>(
      Environment.ConfigurationTable(gVerifyingAuthorityTableGuid));
  ASSERT_NE(Authority, nullptr);
  // The first list is 28 + 48 bytes; the certificate entry follows its header.
  EXPECT_EQ(Authority->Offset, 76u + 28u);
  // The size covers the whole signature entry, the 16-byte owner GUID and the certificate behind
  // it, but not the 28-byte list header.
  EXPECT_EQ(Authority->Size, 16u + TestPki::Get().CaCertificate.size());
  EXPECT_EQ(gVerification.AuthorityOffset, 0u) << "the authority never carries over";
}

TEST_F(ImageAuthentication, SignerCertificateItselfInDbAllows) {
  // Only the leaf certificate is listed, so the match has to succeed without the CA that issued
  // it.
  SetDatabase(u"db", SignatureList(gCertX509Guid, {TestPki::Get().SignerCertificate}));
  EXPECT_EQ(Verify(TestPki::Get().Signed), EFI_SUCCESS);
}

TEST_F(ImageAuthentication, CertificatesAfterAListOfAnotherTypeStillAllow) {
  // Both leading lists are well formed but hold no X.509 certificate. The search has to step over
  // them by their size to reach the CA list, whether or not it knows their type.
  const auto Sha384List = SignatureList(gCertSha384Guid, {std::vector<std::uint8_t>(48, 7)});
  const auto UnknownList = SignatureList(EFI_GUID{1, 2, 3, {4}}, {std::vector<std::uint8_t>(8, 0)});
  for (const auto &First : {Sha384List, UnknownList}) {
    SetDatabase(u"db", Concat(First, CaInDb()));
    EXPECT_EQ(Verify(TestPki::Get().Signed), EFI_SUCCESS);
  }
}

TEST_F(ImageAuthentication, RefusalsAndTheirRecords) {
  struct Case {
    const char *Label;
    std::vector<std::uint8_t> Db;
    std::vector<std::uint8_t> Dbx;
    std::vector<std::uint8_t> Image;
    std::uint32_t Action;
  };
  const auto &Kit = TestPki::Get();
  auto Altered = Kit.Signed;
  Altered[0x450] ^= 0xFF; // a byte of the first section
  // The last three rows fail for different reasons: a revocation with no time at all, one whose
  // time is not valid, and one with a valid time for which the image has no timestamp to weigh
  // against it.
  const Case Cases[] = {
      {"nothing in db", {}, {}, Kit.Signed, 1},
      {"an unrelated CA in db",
       SignatureList(gCertX509Guid, {Kit.OtherCaCertificate}),
       {},
       Kit.Signed,
       1},
      {"altered after signing", CaInDb(), {}, Altered, 1},
      {"unsigned with the CA in db", CaInDb(), {}, Kit.Unsigned, 1},
      {"signer revoked without a time", CaInDb(), RevokedSigner(0, 0), Kit.Signed, 1},
      {"signer revoked with an invalid time", CaInDb(), RevokedSigner(2030, 0), Kit.Signed, 1},
      {"signer revoked, no timestamp", CaInDb(), RevokedSigner(2030, 1), Kit.Signed, 1},
  };
  for (const auto &Entry : Cases) {
    SetDatabase(u"db", Entry.Db);
    SetDatabase(u"dbx", Entry.Dbx);
    // Records add up in this table from one verification to the next. Dropping it before each row
    // is what lets the check below expect exactly one action.
    Environment.RemoveConfigurationTable(gImageSecurityDatabaseGuid);
    EXPECT_EQ(Verify(Entry.Image), EFI_ACCESS_DENIED) << Entry.Label;
    EXPECT_THAT(Actions(), ElementsAre(Entry.Action)) << Entry.Label;
  }
}

TEST_F(ImageAuthentication, DigestInDbxRefusesASignedImageByteForByte) {
  const auto &Kit = TestPki::Get();
  SetDatabase(u"db", CaInDb());
  // A single-entry SHA-256 list of 28 + 16 + 32 = 76 bytes, which also supplies the digest
  // expected in the record below.
  auto Dbx = ImageSha256In(Kit.Signed);
  SetDatabase(u"dbx", Dbx);
  ASSERT_EQ(Verify(Kit.Signed), EFI_ACCESS_DENIED);

  // NumberOfImages 1, then Action 1, InfoSize, the name, the path and a
  // signature list holding the SHA-256 digest with a zero owner.
  std::vector<std::uint8_t> Name = {0, 0};
  // Skips the 28-byte list header and the 16-byte owner, so the digest is the 32 bytes from offset
  // 44.
  std::vector<std::uint8_t> Digest(Dbx.begin() + 28 + 16, Dbx.end());
  std::vector<std::uint8_t> List(28, 0);
  std::memcpy(List.data(), &gCertSha256Guid, 16);
  // Offset 16 is the list size, 28 + 48 = 76, and offset 24 the size of one entry, 16 + 32 = 48.
  // The header size at offset 20 stays zero.
  PutUint32(List, 16, 76);
  PutUint32(List, 24, 48);
  List.insert(List.end(), 16, 0);
  List.insert(List.end(), Digest.begin(), Digest.end());
  // The fixed part is an 8-byte image count, the action at offset 8 and InfoSize at offset 12; the
  // variable parts follow from offset 16.
  std::vector<std::uint8_t> Expected(16, 0);
  Expected[0] = 1;
  Expected[8] = 1;
  auto *Table =
      static_cast<const std::uint8_t *>(Environment.ConfigurationTable(gImageSecurityDatabaseGuid));
  ASSERT_NE(Table, nullptr);
  // The name is the path's text form when the driver has the conversion.
  std::uint32_t InfoSize;
  std::memcpy(&InfoSize, Table + 12, 4);
  // InfoSize counts its own four bytes and those of the action, hence the 8. What remains after
  // the path and the signature list is the name, whose length depends on the driver.
  std::size_t NameSize = InfoSize - 8 - Path.size() - List.size();
  Name.assign(Table + 16, Table + 16 + NameSize);
  ASSERT_GE(NameSize, 2u);
  // The name is UTF-16, so its terminator is two zero bytes.
  EXPECT_EQ(Name[NameSize - 1], 0);
  EXPECT_EQ(Name[NameSize - 2], 0);
  PutUint32(Expected, 12, static_cast<std::uint32_t>(8 + NameSize + Path.size() + List.size()));
  Expected = Concat(Concat(Concat(Expected, Name), Path), List);
  EXPECT_EQ(std::vector<std::uint8_t>(Table, Table + Expected.size()), Expected);
  // The table has to outlive boot services so that the operating system can read it, which runtime
  // services memory does.
  EXPECT_EQ(Environment.PoolTypeOf(Table), EfiRuntimeServicesData);
  EXPECT_EQ(Environment.ConfigurationTable(gVerifyingAuthorityTableGuid), nullptr)
      << "a refused image publishes no authority";
}

TEST_F(ImageAuthentication, DigestInDbAllowsUnsignedAndMalformedTables) {
  const auto &Kit = TestPki::Get();
  SetDatabase(u"db", ImageSha256In(Kit.Unsigned));
  EXPECT_EQ(Verify(Kit.Unsigned), EFI_SUCCESS);
  // The authority table describes a db certificate that verified a signature. An image allowed by
  // its digest has none, so nothing is published.
  EXPECT_EQ(Environment.ConfigurationTable(gVerifyingAuthorityTableGuid), nullptr);

  // Four bytes after the last certificate: the walk does not end at the end
  // of the table, so only a digest can allow the image.
  auto Malformed = Kit.Signed;
  const std::uint32_t Entry = FixtureSecurityEntryOffset(true);
  std::uint32_t Size = Malformed[Entry + 4] | (Malformed[Entry + 5] << 8);
  // The size grows together with the file, so the table still ends at the end of the file and only
  // the walk over its entries is upset.
  PutUint32(Malformed, Entry + 4, Size + 4);
  Malformed.insert(Malformed.end(), 4, 0);
  SetDatabase(u"db", CaInDb());
  EXPECT_EQ(Verify(Malformed), EFI_ACCESS_DENIED);
  // The digest is taken from the altered bytes and added behind the same CA, so the digest alone
  // turns the refusal above into success.
  SetDatabase(u"db", Concat(CaInDb(), ImageSha256In(Malformed)));
  EXPECT_EQ(Verify(Malformed), EFI_SUCCESS);
}

TEST_F(ImageAuthentication, RevokedSignerOutweighedByAnOlderTrustedTimestamp) {
  const auto &Kit = TestPki::Get();
  SetDatabase(u"db", CaInDb());
  // The timestamp counts only if its own signer is trusted through dbt, which is separate from the
  // trust db gives the image signer.
  SetDatabase(u"dbt", SignatureList(gCertX509Guid, {Kit.TsaCertificate}));
  SetDatabase(u"dbx", RevokedSigner(2030, 1)); // revoked after the timestamp
  EXPECT_EQ(Verify(Kit.Timestamped), EFI_SUCCESS);
  SetDatabase(u"dbx", RevokedSigner(2019, 1)); // revoked before it
  EXPECT_EQ(Verify(Kit.Timestamped), EFI_ACCESS_DENIED);
  // Goes back to the revocation date that was allowed above, so that the two refusals that follow
  // can come only from dbt.
  SetDatabase(u"dbx", RevokedSigner(2030, 1));
  SetDatabase(u"dbt", SignatureList(gCertX509Guid, {Kit.OtherCaCertificate}));
  EXPECT_EQ(Verify(Kit.Timestamped), EFI_ACCESS_DENIED) << "timestamp not trusted through dbt";
  Environment.RemoveVariable(u"dbt", gImageSecurityDatabaseGuid);
  EXPECT_EQ(Verify(Kit.Timestamped), EFI_ACCESS_DENIED) << "no dbt";
}

TEST_F(ImageAuthentication, SettingsThatSkipOrEnforceChecking) {
  const auto &Kit = TestPki::Get();
  gImageVerifyState.SecureBoot = 0;
  EXPECT_EQ(Verify(Kit.Unsigned), EFI_SUCCESS) << "Secure Boot off, no audit";
  SetAuditMode(2);
  EXPECT_EQ(Verify(Kit.Unsigned), EFI_ACCESS_DENIED) << "AuditMode 2 enforces";
  EXPECT_THAT(Actions(), ElementsAre(1u)) << "without audit records";
  // Clears the record of the AuditMode 2 refusal, so the list checked at the end of the test
  // starts here.
  Environment.RemoveConfigurationTable(gImageSecurityDatabaseGuid);
  gImageVerifyState.SecureBoot = 1;
  SetAuditMode(0);
  SetOrigin(IMAGE_ORIGIN_FIRMWARE);
  EXPECT_EQ(Verify(Kit.Unsigned), EFI_SUCCESS) << "firmware origin";
  SetOrigin(IMAGE_ORIGIN_REMOVABLE);
  gImageVerifyState.PolicyRecord[POLICY_RECORD_REMOVABLE_INDEX] = IMAGE_POLICY_DEFER_ON_FAILURE;
  EXPECT_EQ(Verify(Kit.Unsigned), EFI_SECURITY_VIOLATION) << "policy 3";
  gImageVerifyState.PolicyRecord[POLICY_RECORD_REMOVABLE_INDEX] = IMAGE_POLICY_NEVER_RUN;
  // The digest stays in db for the rest of the test. The refusals under the never-run policy and
  // without a crypto service therefore happen although the image is listed.
  SetDatabase(u"db", ImageSha256In(Kit.Unsigned));
  EXPECT_EQ(Verify(Kit.Unsigned), EFI_ACCESS_DENIED) << "policy 1 refuses even a listed image";
  gImageVerifyState.PolicyRecord[POLICY_RECORD_REMOVABLE_INDEX] = IMAGE_POLICY_DENY_ON_FAILURE;
  gImageVerifyState.CryptoService = nullptr;
  EXPECT_EQ(Verify(Kit.Unsigned), EFI_ACCESS_DENIED) << "no crypto service";
  // One entry for each of the three refusals since the table was removed, in order: the deferred
  // one, the never-run policy and the missing crypto service. The firmware-origin success left
  // none.
  EXPECT_THAT(Actions(), ElementsAre(1u, 13u, 13u)) << "policy refusals are never duplicates";
}

TEST_F(ImageAuthentication, UnparseableImagesAreRefusedUntested) {
  auto Arm = PeFixture{}.Build();
  // The NT signature takes four bytes and Machine follows it. The rest of the image stays valid,
  // so the machine value alone causes the refusal.
  PutUint16(Arm, FixtureNtOffset + 4, 0x01C2);
  auto Short = std::vector<std::uint8_t>(PeFixture{}.Build());
  // 200 bytes are fewer than the fixture's 0x200 bytes of headers, so the file ends before its
  // headers do.
  Short.resize(200);
  SetDatabase(u"db", CaInDb());
  EXPECT_EQ(Verify(Arm), EFI_ACCESS_DENIED);
  EXPECT_EQ(Verify(Short), EFI_ACCESS_DENIED);
  // Action 0 sets these apart from images that were tested and failed, which are recorded with 1.
  EXPECT_THAT(Actions(), ElementsAre(0u, 0u));
}

TEST_F(ImageAuthentication, AuditModeRecordsEverythingAndAllows) {
  const auto &Kit = TestPki::Get();
  gImageVerifyState.SecureBoot = 0;
  SetAuditMode(1);
  SetDatabase(u"db", CaInDb());
  EXPECT_EQ(Verify(Kit.Signed), EFI_SUCCESS);
  // The signer's chain as passed (the signature verified against db), then
  // SHA-256, SHA-384 and SHA-512 digests as failed (none is in db).
  EXPECT_THAT(Actions(), ElementsAre(10u, 9u, 9u, 9u));
  // Starts a fresh table; otherwise the records of the first run would stand in front of the new
  // ones and could count as their duplicates.
  Environment.RemoveConfigurationTable(gImageSecurityDatabaseGuid);
  SetDatabase(u"dbx", ImageSha256In(Kit.Signed));
  EXPECT_EQ(Verify(Kit.Signed), EFI_SUCCESS) << "audit mode allows even a forbidden image";
  // The signature is forbidden through its digest, so its chain is recorded
  // as failed; the SHA-256 digest is found in dbx. The refusal carries the
  // SHA-512 digest under the same name, a duplicate of its audit record.
  EXPECT_THAT(Actions(), ElementsAre(9u, 12u, 9u, 9u));
}

TEST_F(ImageAuthentication, UnreadableDbxForbidsEverything) {
  SetDatabase(u"db", CaInDb());
  // The signature would be allowed by db alone. A read error on dbx must not be taken for an empty
  // dbx, since a revocation could then be missed.
  Environment.FailVariable(u"dbx", gImageSecurityDatabaseGuid, EFI_DEVICE_ERROR);
  EXPECT_EQ(Verify(TestPki::Get().Signed), EFI_ACCESS_DENIED);
}

int HashCalls = 0;
CRYPTO_SERVICE_HASH_REGIONS RealHashRegions = nullptr;

EFI_STATUS EFIAPI CountingHashRegions(CRYPTO_SERVICE_PROTOCOL *This, const EFI_GUID *Algorithm,
                                      UINTN Count, const UINT64 *Addresses, const UINT64 *Lengths,
                                      UINT8 *Digest) {
  // Counts passes over the image whatever the algorithm, which is how the test below notices a
  // digest that was computed without need.
  HashCalls++;
  return RealHashRegions(This, Algorithm, Count, Addresses, Lengths, Digest);
}

TEST_F(ImageAuthentication, AllowedSignatureCostsOneHashingPass) {
  HashCalls = 0;
  RealHashRegions = Crypto.Protocol()->HashRegions;
  Crypto.Protocol()->HashRegions = CountingHashRegions;
  SetDatabase(u"db", CaInDb());
  // The listed SHA-384 value does not match the image, but it can be ruled out only by computing
  // the image's SHA-384, which costs the second pass.
  SetDatabase(u"dbx", SignatureList(gCertSha384Guid, {std::vector<std::uint8_t>(48, 7)}));
  EXPECT_EQ(Verify(TestPki::Get().Signed), EFI_SUCCESS);
  EXPECT_EQ(HashCalls, 2) << "the signature's SHA-256 and the SHA-384 that dbx lists";
  HashCalls = 0;
  SetDatabase(u"dbx", {});
  EXPECT_EQ(Verify(TestPki::Get().Signed), EFI_SUCCESS);
  EXPECT_EQ(HashCalls, 1);
  HashCalls = 0;
  EXPECT_EQ(Verify(TestPki::Get().SignedSha384WithExtras), EFI_SUCCESS);
  EXPECT_EQ(HashCalls, 1) << "a SHA-384 signature: its own digest only";
  HashCalls = 0;
  // With db empty the signature is still hashed once for its own check, and the refusal then needs
  // another digest for its record.
  SetDatabase(u"db", {});
  EXPECT_EQ(Verify(TestPki::Get().Signed), EFI_ACCESS_DENIED);
  EXPECT_EQ(HashCalls, 2) << "the signature's SHA-256 and the SHA-512 the refusal records";
  Crypto.Protocol()->HashRegions = RealHashRegions;
}

} // namespace
} // namespace hostdxe::testing
