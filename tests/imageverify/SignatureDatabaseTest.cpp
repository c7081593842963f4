// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>

#include "imageverify/ImageVerifyGuids.h"
#include "imageverify/SignatureDatabase.h"
#include "tests/imageverify/support/PeFixture.h"
#include "tests/imageverify/support/TestPki.h"
#include "tests/imageverify/support/VerifierFixture.h"

namespace hostdxe::testing {
namespace {

// A crypto service whose signature checks succeed for entries that start
// with 0xAA and report a fixed timestamp; every call is counted by mode.
struct StubCrypto {
  // Static because the service table holds a plain function pointer with no object behind it. The
  // counts therefore outlive a test, and the fixture clears them.
  static inline int Calls[32];
  static inline UINTN TimestampSeconds = 0;
  static inline UINT32 LastFlags = 0;
  static EFI_STATUS EFIAPI Pkcs7(CRYPTO_SERVICE_PROTOCOL *, const VOID *, UINTN,
                                 const VOID *Trusted, UINTN TrustedSize, VOID **, UINTN *DataSize,
                                 UINT8 Operation, UINT32 Flags) {
    Calls[Operation % 32]++;
    LastFlags = Flags;
    // The size is tested first, so an empty entry is refused without reading its first byte.
    if (TrustedSize == 0 || static_cast<const UINT8 *>(Trusted)[0] != 0xAA) {
      return EFI_SECURITY_VIOLATION;
    }
    if (Operation == 16) {
      *DataSize = TimestampSeconds;
    }
    return EFI_SUCCESS;
  }
};

class SignatureDatabase : public VerifierFixture {
protected:
  // The real service table is copied and only its Pkcs7Operation replaced, so the other services
  // behave as usual. The copy is a fixture member because the global state keeps a pointer to it
  // during the test.
  SignatureDatabase() {
    std::memset(StubCrypto::Calls, 0, sizeof(StubCrypto::Calls));
    Stub = *Crypto.Protocol();
    Stub.Pkcs7Operation = StubCrypto::Pkcs7;
    gImageVerifyState.CryptoService = &Stub;
    SetDigest(32, 0x5D, gCertSha256Guid);
  }
  // Writes the digest state directly, so no image has to be hashed. Size, bytes and type GUID are
  // set together because a lookup depends on all three.
  void SetDigest(UINTN Size, UINT8 Fill, const EFI_GUID &Type) {
    std::memset(gVerification.Digest, Fill, Size);
    gVerification.DigestSize = Size;
    gVerification.DigestCertType = Type;
  }
  void Set(const char16_t *Name, std::vector<std::uint8_t> Data) {
    Environment.SetVariable(Name, gImageSecurityDatabaseGuid, std::move(Data));
  }
  static std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> Parts) {
    std::vector<std::uint8_t> All;
    for (const auto &Part : Parts) {
      All.insert(All.end(), Part.begin(), Part.end());
    }
    return All;
  }
  // A certificate-hash entry that the stub accepts, revoked at Year.
  static std::vector<std::uint8_t> RevokedHash(std::uint16_t Year) {
    // 32 bytes of hash followed by a 16-byte EFI_TIME. The hash keeps 0xAA, which the stub
    // accepts; the time is cleared before its fields are set.
    std::vector<std::uint8_t> Entry(48, 0xAA);
    std::memset(Entry.data() + 32, 0, 16);
    // Year is at offset 32, month at 34 and day at 35. A Year of 0 still leaves month and day at
    // 1, and a case below expects that to count as no revocation time.
    PutUint16(Entry, 32, Year);
    Entry[34] = 1;
    Entry[35] = 1;
    return Entry;
  }
  // The stub ignores the signature bytes, so the outcome rests on the database entries. The tests
  // pass mode 1 for db and mode 12 for dbx.
  bool Signature(const char16_t *Name, UINT8 Mode) {
    static const UINT8 Blob[4] = {0x30, 0, 0, 0};
    return IsSignatureInDatabase(Blob, sizeof(Blob), reinterpret_cast<const CHAR16 *>(Name),
                                 Mode) != FALSE;
  }
  CRYPTO_SERVICE_PROTOCOL Stub{};
};

TEST(TimeToSecondsTest, ConvertsAndRejects) {
  struct Case {
    EFI_TIME Time;
    EFI_STATUS Status;
    UINT64 Seconds;
  };
  // The dates sit on calendar edges. 2000-03-01 is 10957 days to the start of 2000 plus 31 + 29,
  // and 11017 * 86400 = 951868800. Second 60 is allowed as a leap second and equals midnight of
  // 2017-01-01, while 61 is refused.
  const Case Cases[] = {
      {{1970, 1, 1, 0, 0, 0}, EFI_SUCCESS, 0},
      {{2000, 3, 1, 0, 0, 0}, EFI_SUCCESS, 951868800},
      {{2024, 2, 29, 12, 0, 0}, EFI_SUCCESS, 1709208000},
      {{2100, 3, 1, 0, 0, 0}, EFI_SUCCESS, 4107542400}, // 2100 is not a leap year
      {{2016, 12, 31, 23, 59, 60}, EFI_SUCCESS, 1483228800},
      {{1969, 12, 31, 23, 59, 59}, EFI_INVALID_PARAMETER, 0},
      {{2000, 0, 1, 0, 0, 0}, EFI_INVALID_PARAMETER, 0},
      {{2000, 13, 1, 0, 0, 0}, EFI_INVALID_PARAMETER, 0},
      {{2000, 1, 0, 0, 0, 0}, EFI_INVALID_PARAMETER, 0},
      {{2000, 1, 32, 0, 0, 0}, EFI_INVALID_PARAMETER, 0},
      {{2000, 1, 1, 24, 0, 0}, EFI_INVALID_PARAMETER, 0},
      {{2000, 1, 1, 0, 60, 0}, EFI_INVALID_PARAMETER, 0},
      {{2000, 1, 1, 0, 0, 61}, EFI_INVALID_PARAMETER, 0},
  };
  for (const auto &Entry : Cases) {
    // The nonzero start value shows that a refused time also sets the result to 0.
    UINT64 Seconds = 99;
    EXPECT_EQ(TimeToSeconds(&Entry.Time, &Seconds), Entry.Status) << Entry.Time.Year;
    EXPECT_EQ(Seconds, Entry.Seconds) << Entry.Time.Year << "-" << int(Entry.Time.Month);
  }
}

TEST_F(SignatureDatabase, DigestWalkRules) {
  const auto Hit = std::vector<std::uint8_t>(32, 0x5D);
  const auto Miss = std::vector<std::uint8_t>(32, 0x01);
  auto WrongSize = SignatureList(gCertSha256Guid, {std::vector<std::uint8_t>(33, 0x5D)});
  auto ZeroSize = SignatureList(gCertSha256Guid, {Miss});
  // Offset 16 holds the list size. With 0 there is no way to step to the next list, so the
  // matching list behind it must stay unfound.
  PutUint32(ZeroSize, 16, 0);
  auto TooLarge = SignatureList(gCertSha256Guid, {Miss});
  // The list really occupies 28 + 16 + 32 = 76 bytes, so 4096 reaches beyond the variable's data.
  PutUint32(TooLarge, 16, 4096);
  auto ShortHeader = SignatureList(gCertSha256Guid, {Hit});
  // Offset 20 holds the signature header size. The list size stays valid, so the walk can still
  // step to the next list.
  PutUint32(ShortHeader, 20, 1000); // header larger than the list: passed over
  struct Case {
    const char *Label;
    std::vector<std::uint8_t> Db;
    bool Found;
  };
  // Both size and type must match: the SHA-384 list holds the very bytes of the digest and is
  // still no hit. The 20-byte database is shorter than the 28-byte list header.
  const Case Cases[] = {
      {"second signature of a list", SignatureList(gCertSha256Guid, {Miss, Hit}), true},
      {"after a list of another type",
       Join({SignatureList(gCertX509Guid, {Miss}), SignatureList(gCertSha256Guid, {Hit})}), true},
      {"a list of the wrong signature size is passed over",
       Join({WrongSize, SignatureList(gCertSha256Guid, {Hit})}), true},
      {"a list of size 0 ends the walk", Join({ZeroSize, SignatureList(gCertSha256Guid, {Hit})}),
       false},
      {"a list larger than the rest ends the walk", Join({TooLarge}), false},
      {"a header larger than its list is passed over",
       Join({ShortHeader, SignatureList(gCertSha256Guid, {Hit})}), true},
      {"another digest type", SignatureList(gCertSha384Guid, {std::vector<std::uint8_t>(32, 0x5D)}),
       false},
      {"a truncated header", std::vector<std::uint8_t>(20, 0xFF), false},
  };
  for (const auto &Entry : Cases) {
    Set(u"db", Entry.Db);
    EXPECT_EQ(IsDigestInDatabase(u"db") != FALSE, Entry.Found) << Entry.Label;
  }
  // Every lookup above, including those that end early, must release what it allocated.
  EXPECT_EQ(Environment.OutstandingAllocations(), 0u);
}

TEST_F(SignatureDatabase, ShaOneDigestsMatchOnlyInTheDigestCheck) {
  SetDigest(20, 0x5D, gCertSha1Guid);
  Set(u"db", Join({SignatureList(gCertSha1Guid, {std::vector<std::uint8_t>(20, 0x5D)}),
                   SignatureList(gCertX509Guid, {std::vector<std::uint8_t>(40, 0x01)})}));
  EXPECT_TRUE(IsDigestInDatabase(u"db"));
  // In the signature check a SHA-1 list is of no kind it can use: it is
  // passed over, and the certificate after it is consulted.
  EXPECT_FALSE(Signature(u"db", 1));
  // One call shows that the certificate was tried; its 0x01 bytes made the stub refuse it.
  EXPECT_EQ(StubCrypto::Calls[1], 1);
}

TEST_F(SignatureDatabase, TheCryptoServiceIsToldEachEntrysKind) {
  struct Case {
    const EFI_GUID *Type;
    std::size_t DataSize;
    UINT32 Kind;
  };
  // The list's type decides the kind, not the entry's length: both 64-byte entries are hashes, one
  // a SHA-384 hash of 48 bytes with a 16-byte time, the other a bare SHA-512 hash. SHA-256 appears
  // without and with the time.
  const Case Cases[] = {
      {&gCertX509Guid, 40, CRYPTO_TRUSTED_CERTIFICATE},
      {&gCertX509Sha256Guid, 32, CRYPTO_TRUSTED_TBS_SHA256},
      {&gCertX509Sha256Guid, 48, CRYPTO_TRUSTED_TBS_SHA256},
      {&gCertX509Sha384Guid, 64, CRYPTO_TRUSTED_TBS_SHA384},
      {&gCertX509Sha512Guid, 64, CRYPTO_TRUSTED_TBS_SHA512},
  };
  for (const auto &Entry : Cases) {
    Set(u"db", SignatureList(*Entry.Type, {std::vector<std::uint8_t>(Entry.DataSize, 0xAA)}));
    EXPECT_TRUE(Signature(u"db", 1));
    EXPECT_EQ(StubCrypto::LastFlags, CRYPTO_PKCS7_FLAGS_DATABASE | Entry.Kind)
        << Entry.DataSize << " bytes";
  }
}

TEST_F(SignatureDatabase, UnreadableDatabases) {
  EXPECT_FALSE(IsDigestInDatabase(u"dbx")) << "absent dbx";
  EXPECT_FALSE(Signature(u"dbx", 12));
  // A read error differs from absence and is resolved towards refusal: an unreadable dbx counts as
  // a match, an unreadable db as none. An absent dbx forbids nothing.
  Environment.FailVariable(u"dbx", gImageSecurityDatabaseGuid, EFI_DEVICE_ERROR);
  Environment.FailVariable(u"db", gImageSecurityDatabaseGuid, EFI_DEVICE_ERROR);
  EXPECT_TRUE(IsDigestInDatabase(u"dbx"));
  EXPECT_TRUE(Signature(u"dbx", 12));
  EXPECT_FALSE(IsDigestInDatabase(u"db"));
  EXPECT_FALSE(Signature(u"db", 1));
}

TEST_F(SignatureDatabase, AllowedCertificateRecordsTheAuthority) {
  Set(u"db", Join({SignatureList(gCertX509Guid, {std::vector<std::uint8_t>(40, 0x01),
                                                 std::vector<std::uint8_t>(40, 0xAA)})}));
  EXPECT_TRUE(Signature(u"db", 1));
  // The offset skips the 28-byte list header and the first signature of 16 + 40 bytes. It points
  // at the second signature's owner GUID, which the size of 56 includes.
  EXPECT_EQ(gVerification.AuthorityOffset, 28u + 56u);
  EXPECT_EQ(gVerification.AuthoritySize, 56u);
  EXPECT_EQ(StubCrypto::Calls[1], 2);
}

TEST_F(SignatureDatabase, RevocationTimeAgainstTheTrustedTimestamp) {
  // The stub accepts this certificate, so a mode 16 check against dbt yields the timestamp set for
  // the case.
  Set(u"dbt", SignatureList(gCertX509Guid, {std::vector<std::uint8_t>(40, 0xAA)}));
  constexpr UINTN Year2020 = 1600000000;
  struct Case {
    const char *Label;
    std::vector<std::uint8_t> Dbx;
    UINTN Timestamp;
    bool Forbidden;
  };
  // A revocation later than the signing time lets that entry pass, but the search goes on, so a
  // later entry can still forbid. The 0x80000000 cases would turn negative in signed 32-bit
  // arithmetic and compare as earlier than 2030.
  const Case Cases[] = {
      {"revoked after the timestamp", SignatureList(gCertX509Sha256Guid, {RevokedHash(2030)}),
       Year2020, false},
      {"revoked before the timestamp", SignatureList(gCertX509Sha256Guid, {RevokedHash(2010)}),
       Year2020, true},
      {"no revocation time", SignatureList(gCertX509Sha256Guid, {RevokedHash(0)}), Year2020, true},
      {"a later entry revoked before",
       SignatureList(gCertX509Sha256Guid, {RevokedHash(2030), RevokedHash(2010)}), Year2020, true},
      {"a certificate entry forbids outright",
       SignatureList(gCertX509Guid, {std::vector<std::uint8_t>(40, 0xAA)}), Year2020, true},
      {"a timestamp at 2038-01-19 03:14:08 is later than 2030",
       SignatureList(gCertX509Sha256Guid, {RevokedHash(2030)}), 0x80000000ULL, true},
      {"a timestamp in 2100 is later than 2030",
       SignatureList(gCertX509Sha256Guid, {RevokedHash(2030)}), 4102444800ULL, true},
      {"a timestamp at 2038-01-19 03:14:08 is earlier than 2040",
       SignatureList(gCertX509Sha256Guid, {RevokedHash(2040)}), 0x80000000ULL, false},
  };
  for (const auto &Entry : Cases) {
    // Cleared for each case, since the limit on timestamp lookups below applies to one search.
    // Zero lookups also satisfy it.
    std::memset(StubCrypto::Calls, 0, sizeof(StubCrypto::Calls));
    StubCrypto::TimestampSeconds = Entry.Timestamp;
    Set(u"dbx", Entry.Dbx);
    EXPECT_EQ(Signature(u"dbx", 12), Entry.Forbidden) << Entry.Label;
    EXPECT_LE(StubCrypto::Calls[16], 1) << Entry.Label << ": dbt is consulted at most once";
  }
  Environment.RemoveVariable(u"dbt", gImageSecurityDatabaseGuid);
  Set(u"dbx", SignatureList(gCertX509Sha256Guid, {RevokedHash(2030)}));
  EXPECT_TRUE(Signature(u"dbx", 12)) << "no dbt";
}

// The dbx check goes on through the chain up to each db entry the signature
// validates up to: one revocation outweighed by the timestamp in both walks
// asks dbt once, and looking for the anchors records no verifying authority.
TEST_F(SignatureDatabase, TheDbxCheckThroughDbAnchorsAsksDbtOnceAndRecordsNoAuthority) {
  constexpr UINTN Year2020 = 1600000000;
  StubCrypto::TimestampSeconds = Year2020;
  Set(u"dbt", SignatureList(gCertX509Guid, {std::vector<std::uint8_t>(40, 0xAA)}));
  Set(u"db", SignatureList(gCertX509Guid, {std::vector<std::uint8_t>(40, 0x01),
                                           std::vector<std::uint8_t>(40, 0xAA)}));
  Set(u"dbx", SignatureList(gCertX509Sha256Guid, {RevokedHash(2030)}));
  EXPECT_FALSE(Signature(u"dbx", 12));
  EXPECT_EQ(StubCrypto::Calls[CRYPTO_PKCS7_VERIFY_ANCHOR_FORBIDDEN], 1)
      << "the one db entry the signature validates up to";
  EXPECT_EQ(StubCrypto::Calls[16], 1);
  EXPECT_EQ(gVerification.AuthorityOffset, 0u);
  EXPECT_EQ(gVerification.AuthoritySize, 0u);
}

} // namespace
} // namespace hostdxe::testing
