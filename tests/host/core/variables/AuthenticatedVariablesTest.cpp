// SPDX-License-Identifier: MIT
//
// Time-based authenticated writes through SetVariable: the key hierarchy
// PK -> KEK -> db/dbx, timestamps, appends to signature databases, private
// authenticated variables, and what a store directory keeps of them.
#include "host/core/variables/VariableStore.h"

#include <gtest/gtest.h>

#include "host/core/variables/AuthenticatedWrites.h"
#include "tests/host/core/variables/StoreFixture.h"
#include "tests/support/SigningKit.h"
#include "uefi/ImageSecurity.h"

namespace hostdxe {
namespace {

using testing::CertificateList;
using testing::MakeTestKey;
using testing::Sha256List;
using testing::SignedWrite;
using testing::TestKey;
using testing::TimeStamp;

constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID DatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;
constexpr EFI_GUID PrivateGuid =
    EFI_GUID_VALUE(0x605DAB50, 0xE046, 0x4300, 0xAB, 0xB6, 0x3D, 0xD8, 0x10, 0xDD, 0x8B, 0x23);
constexpr UINT32 KeyAttributes = SecureBootKeyAttributes;
constexpr UINT32 Append = EFI_VARIABLE_APPEND_WRITE;

// 32 bytes is the length of a SHA-256 digest; a different Fill gives a different database entry.
std::vector<std::uint8_t> Digest(std::uint8_t Fill) {
  return std::vector<std::uint8_t>(32, Fill);
}

// Keys made once per test binary: making them is the slow part.
struct Keys {
  TestKey Pk = MakeTestKey("Test PK");
  TestKey Kek = MakeTestKey("Test KEK");
  TestKey Other = MakeTestKey("Someone Else");
  // The static is made at the first call and then shared by all tests in the binary. It is const,
  // so no test can change a key for the next.
  static const Keys &Get() {
    static const Keys Made;
    return Made;
  }
};

// Tests write straight to a store of their own, not through the runtime services table. SignedBy
// signs exactly what it writes; a test that needs the signature and the write to differ calls
// SignedWrite and Write itself.
class AuthenticatedVariables : public ::testing::Test {
protected:
  const Keys &K = Keys::Get();

  EFI_STATUS Write(VariableStore &Store, std::u16string_view Name, const EFI_GUID &Guid,
                   std::uint32_t Attributes, const std::vector<std::uint8_t> &Data) {
    // A string_view need not end in a null character, which SetVariable's name must, hence the
    // copy.
    std::u16string Terminated(Name);
    return Store.SetVariable(Terminated.c_str(), &Guid, Attributes, Data.size(), Data.data());
  }
  EFI_STATUS SignedBy(VariableStore &Store, const TestKey &Signer, std::u16string_view Name,
                      const EFI_GUID &Guid, std::uint32_t Attributes, const EFI_TIME &Time,
                      const std::vector<std::uint8_t> &Payload) {
    return Write(Store, Name, Guid, Attributes,
                 SignedWrite(Signer, Name, Guid, Attributes, Time, Payload));
  }
  // Gives empty bytes both for a missing variable and for one without data, so tests of absence
  // call Find instead.
  std::vector<std::uint8_t> DataOf(const VariableStore &Store, std::u16string_view Name,
                                   const EFI_GUID &Guid) {
    std::optional<Variable> Found = Store.Find(Name, Guid);
    return Found ? Found->Data : std::vector<std::uint8_t>{};
  }
  // PK and KEK enrolled through signed writes, as an owner takes a machine.
  void TakeOwnership(VariableStore &Store) {
    // PK comes first and is signed by its own key, as set-up mode asks. That write ends set-up
    // mode, so KEK must then be signed by PK. Both carry the 2025 timestamp, which later tests
    // have to go past.
    ASSERT_EQ(SignedBy(Store, K.Pk, u"PK", GlobalGuid, KeyAttributes, TimeStamp(2025),
                       CertificateList(K.Pk)),
              EFI_SUCCESS)
        << Store.LastAuthenticationProblem();
    ASSERT_EQ(SignedBy(Store, K.Pk, u"KEK", GlobalGuid, KeyAttributes, TimeStamp(2025),
                       CertificateList(K.Kek)),
              EFI_SUCCESS)
        << Store.LastAuthenticationProblem();
  }
};

TEST_F(AuthenticatedVariables, APlatformKeyIsEnrolledSelfSignedAndThenSignsTheKeyExchangeKeys) {
  VariableStore Store;
  // The certificate is that of K.Pk but the signer is K.Other. The refusal must leave the store in
  // set-up mode, or TakeOwnership below would fail.
  EXPECT_EQ(SignedBy(Store, K.Other, u"PK", GlobalGuid, KeyAttributes, TimeStamp(2025),
                     CertificateList(K.Pk)),
            EFI_SECURITY_VIOLATION)
      << "in set-up mode a PK must be signed by its own key";
  TakeOwnership(Store);
  EXPECT_EQ(DataOf(Store, u"KEK", GlobalGuid), CertificateList(K.Kek));
  std::optional<AuthenticationState> State = Store.AuthenticationOf(u"KEK", GlobalGuid);
  ASSERT_TRUE(State);
  EXPECT_EQ(State->TimeStamp.Year, 2025);
  EXPECT_EQ(State->Authority, "PK");
  EXPECT_NE(State->Signer.find("CN=Test PK"), std::string::npos) << State->Signer;
}

TEST_F(AuthenticatedVariables, AKeyExchangeKeyUpdateSignedByAKeyThatIsNotPkIsRefused) {
  VariableStore Store;
  TakeOwnership(Store);
  // KEK cannot renew itself either. The 2026 timestamp is later than the stored one, so the signer
  // is the only thing wrong.
  for (const TestKey *Signer : {&K.Kek, &K.Other}) {
    EXPECT_EQ(SignedBy(Store, *Signer, u"KEK", GlobalGuid, KeyAttributes, TimeStamp(2026),
                       CertificateList(K.Other)),
              EFI_SECURITY_VIOLATION);
    EXPECT_NE(Store.LastAuthenticationProblem().find("which is not PK"), std::string::npos)
        << Store.LastAuthenticationProblem();
  }
  EXPECT_EQ(DataOf(Store, u"KEK", GlobalGuid), CertificateList(K.Kek));
}

// Data is a function and not ready-made bytes, so that each case can build its update from the
// keys and lists handed to it. What only labels a failure.
struct RefusedUpdate {
  const char *What;
  std::function<std::vector<std::uint8_t>(const Keys &, const std::vector<std::uint8_t> &Lists)>
      Data;
  EFI_STATUS Expected;
};

// A db update the KEK signed, and the ways one can be wrong: each is refused
// with db left as it was, on disk too.
TEST_F(AuthenticatedVariables, BadDatabaseUpdatesAreRefusedAndStoreNothing) {
  // Signed holds the attributes the signature covers. The loop below writes with KeyAttributes
  // throughout, so passing anything else here makes the two disagree.
  auto Update = [](const TestKey &Signer, const EFI_TIME &Time,
                   const std::vector<std::uint8_t> &Lists, std::uint32_t Signed = KeyAttributes) {
    return SignedWrite(Signer, u"db", DatabaseGuid, Signed, Time, Lists);
  };
  // The stored db has the timestamp 2026. Cases that test something other than time use 2027, so
  // that their one fault alone can cause the refusal. The case with the stored timestamp shows
  // that a new one must be strictly later, not merely equal.
  const std::vector<RefusedUpdate> Cases = {
      {"signed by a key that is neither KEK nor PK",
       [&](const Keys &Keys, const auto &Lists) {
         return Update(Keys.Other, TimeStamp(2027), Lists);
       },
       EFI_SECURITY_VIOLATION},
      {"an older timestamp",
       [&](const Keys &Keys, const auto &Lists) {
         return Update(Keys.Kek, TimeStamp(2025, 6), Lists);
       },
       EFI_SECURITY_VIOLATION},
      {"the stored timestamp again",
       [&](const Keys &Keys, const auto &Lists) {
         return Update(Keys.Kek, TimeStamp(2026), Lists);
       },
       EFI_SECURITY_VIOLATION},
      {"a byte of the lists changed after signing",
       [&](const Keys &Keys, const auto &Lists) {
         std::vector<std::uint8_t> Data = Update(Keys.Kek, TimeStamp(2027), Lists);
         // The lists come last in the signed write, so the final byte belongs to them and not to
         // the descriptor.
         Data.back() ^= 1;
         return Data;
       },
       EFI_SECURITY_VIOLATION},
      {"signed for other attributes (an append)",
       [&](const Keys &Keys, const auto &Lists) {
         return Update(Keys.Kek, TimeStamp(2027), Lists, KeyAttributes | Append);
       },
       EFI_SECURITY_VIOLATION},
      {"no descriptor: the lists alone", [&](const Keys &, const auto &Lists) { return Lists; },
       EFI_SECURITY_VIOLATION},
      {"a descriptor cut short",
       [&](const Keys &Keys, const auto &Lists) {
         std::vector<std::uint8_t> Data = Update(Keys.Kek, TimeStamp(2027), Lists);
         Data.resize(100);
         return Data;
       },
       EFI_SECURITY_VIOLATION},
      {"a timestamp with nanoseconds",
       [&](const Keys &Keys, const auto &Lists) {
         EFI_TIME Time = TimeStamp(2027);
         // The timestamp of an authenticated write must have its nanoseconds at zero; this one is
         // refused although it is signed as it stands.
         Time.Nanosecond = 5;
         return Update(Keys.Kek, Time, Lists);
       },
       EFI_SECURITY_VIOLATION},
      {"signed data that are not signature lists",
       [&](const Keys &Keys, const auto &) {
         // Signer and time are right, so the write passes authentication and fails on its content:
         // 4 bytes cannot hold even a signature list's header. That is why the status differs from
         // the other cases.
         return Update(Keys.Kek, TimeStamp(2027), {1, 2, 3, 4});
       },
       EFI_INVALID_PARAMETER},
  };
  testing::TemporaryDirectory Directory{"hostdxe-store"};
  std::vector<std::uint8_t> Before;
  {
    VariableStore Store(Directory.Path());
    TakeOwnership(Store);
    ASSERT_EQ(SignedBy(Store, K.Kek, u"db", DatabaseGuid, KeyAttributes, TimeStamp(2026),
                       Sha256List({Digest(1)})),
              EFI_SUCCESS);
    Before = DataOf(Store, u"db", DatabaseGuid);
  }
  for (const RefusedUpdate &Case : Cases) {
    // Opened anew for each case, so the timestamp and keys it checks against come from disk, and
    // nothing carries over in memory.
    VariableStore Store(Directory.Path());
    std::vector<std::uint8_t> Data = Case.Data(K, Sha256List({Digest(2)}));
    EXPECT_EQ(Write(Store, u"db", DatabaseGuid, KeyAttributes, Data), Case.Expected) << Case.What;
    // A second store reads the directory again, which shows what is on disk and not what the first
    // store holds in memory.
    EXPECT_EQ(DataOf(VariableStore(Directory.Path()), u"db", DatabaseGuid), Before) << Case.What;
    // A refused update must not move the timestamp either, or the sound 2027 update after the loop
    // would be turned away as not later.
    EXPECT_EQ(Store.AuthenticationOf(u"db", DatabaseGuid)->TimeStamp.Year, 2026) << Case.What;
  }
  VariableStore Store(Directory.Path());
  EXPECT_EQ(SignedBy(Store, K.Kek, u"db", DatabaseGuid, KeyAttributes, TimeStamp(2027),
                     Sha256List({Digest(2)})),
            EFI_SUCCESS)
      << "the same update signed right is taken: " << Store.LastAuthenticationProblem();
}

TEST_F(AuthenticatedVariables, UnsignedChangesOfAuthenticatedVariablesAreRefused) {
  VariableStore Store;
  TakeOwnership(Store);
  ASSERT_EQ(SignedBy(Store, K.Kek, u"dbx", DatabaseGuid, KeyAttributes, TimeStamp(2026),
                     Sha256List({Digest(1)})),
            EFI_SUCCESS);
  // Zero attributes and zero size are the ordinary way to delete a variable; an authenticated one
  // must not go that way.
  EXPECT_EQ(Store.SetVariable(u"dbx", &DatabaseGuid, 0, 0, nullptr), EFI_SECURITY_VIOLATION)
      << "a delete without a signature";
  std::vector<std::uint8_t> Lists = Sha256List({Digest(2)});
  // 0x7 lacks the time-based authentication attribute. For the existing dbx that is a security
  // violation, while for dbt, which does not exist yet, it is an invalid parameter.
  EXPECT_EQ(Write(Store, u"dbx", DatabaseGuid, 0x7, Lists), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Write(Store, u"dbt", DatabaseGuid, 0x7, Lists), EFI_INVALID_PARAMETER)
      << "a signature database is never created unauthenticated";
  // 0x27 without runtime access is 0x23. The write is signed by KEK for those very attributes, so
  // the attributes alone cause the refusal.
  EXPECT_EQ(SignedBy(Store, K.Kek, u"dbt", DatabaseGuid, 0x27 & ~EFI_VARIABLE_RUNTIME_ACCESS,
                     TimeStamp(2026), Lists),
            EFI_INVALID_PARAMETER)
      << "a signature database has runtime access";
  EXPECT_EQ(DataOf(Store, u"dbx", DatabaseGuid), Sha256List({Digest(1)}));
  EXPECT_FALSE(Store.Find(u"dbt", DatabaseGuid));
}

TEST_F(AuthenticatedVariables, ASignedDbxAppendAddsEachEntryOnce) {
  VariableStore Store;
  TakeOwnership(Store);
  ASSERT_EQ(SignedBy(Store, K.Kek, u"dbx", DatabaseGuid, KeyAttributes, TimeStamp(2026),
                     Sha256List({Digest(1), Digest(2)})),
            EFI_SUCCESS);
  // Digest 2 is already stored and digest 3 comes twice, so just one entry is new. The timestamp
  // is older than the stored 2026, which a replacing write could not have.
  std::vector<std::uint8_t> Revocation =
      SignedWrite(K.Kek, u"dbx", DatabaseGuid, KeyAttributes | Append, TimeStamp(2025),
                  Sha256List({Digest(2), Digest(3), Digest(3)}));
  // The second round applies the same bytes again and must succeed while adding nothing.
  for (int Applied = 0; Applied < 2; Applied++) {
    EXPECT_EQ(Write(Store, u"dbx", DatabaseGuid, KeyAttributes | Append, Revocation), EFI_SUCCESS)
        << "an append needs no later timestamp: " << Store.LastAuthenticationProblem();
  }
  // The new entry arrives as a signature list of its own behind the old one: the result is the
  // list of 1 and 2 followed by a list of 3, not one list of three.
  std::vector<std::uint8_t> Expected = Sha256List({Digest(1), Digest(2)});
  std::vector<std::uint8_t> Added = Sha256List({Digest(3)});
  Expected.insert(Expected.end(), Added.begin(), Added.end());
  EXPECT_EQ(DataOf(Store, u"dbx", DatabaseGuid), Expected);
  EXPECT_EQ(Store.AuthenticationOf(u"dbx", DatabaseGuid)->TimeStamp.Year, 2026)
      << "an append keeps the later timestamp";
}

TEST_F(AuthenticatedVariables, DeletingPkWithASignedEmptyWriteReturnsToSetupMode) {
  VariableStore Store;
  // Put is the platform's own write and needs no signature. The store then keeps this variable in
  // step: enrolling PK turns it to 0 and deleting PK back to 1.
  Store.Put({u"SetupMode", GlobalGuid, 0x6, {1}});
  TakeOwnership(Store);
  EXPECT_EQ(DataOf(Store, u"SetupMode", GlobalGuid), std::vector<std::uint8_t>{0});
  EXPECT_EQ(SignedBy(Store, K.Kek, u"PK", GlobalGuid, KeyAttributes, TimeStamp(2026), {}),
            EFI_SECURITY_VIOLATION)
      << "only PK deletes PK";
  // An empty payload under a valid signature is the delete. It still needs a timestamp later than
  // the stored one, hence 2026.
  EXPECT_EQ(SignedBy(Store, K.Pk, u"PK", GlobalGuid, KeyAttributes, TimeStamp(2026), {}),
            EFI_SUCCESS);
  EXPECT_FALSE(Store.Find(u"PK", GlobalGuid));
  EXPECT_EQ(DataOf(Store, u"SetupMode", GlobalGuid), std::vector<std::uint8_t>{1});
  // KEK is still in the store and K.Other is neither it nor PK, so only the missing PK explains
  // why this write is taken.
  EXPECT_EQ(SignedBy(Store, K.Other, u"db", DatabaseGuid, KeyAttributes, TimeStamp(2027),
                     Sha256List({Digest(9)})),
            EFI_SUCCESS)
      << "set-up mode takes any signed database write";
}

TEST_F(AuthenticatedVariables, APrivateVariableTakesWritesOnlyFromTheKeyThatCreatedIt) {
  VariableStore Store;
  const std::uint32_t Attributes = KeyAttributes;
  // A second key with the common name of K.Other. The store has to tie the variable to the key
  // itself, since the name would match.
  TestKey SameName = MakeTestKey("Someone Else");
  ASSERT_EQ(SignedBy(Store, K.Other, u"Owned", PrivateGuid, Attributes, TimeStamp(2025), {1}),
            EFI_SUCCESS);
  EXPECT_EQ(SignedBy(Store, K.Kek, u"Owned", PrivateGuid, Attributes, TimeStamp(2026), {2}),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(SignedBy(Store, SameName, u"Owned", PrivateGuid, Attributes, TimeStamp(2026), {2}),
            EFI_SECURITY_VIOLATION)
      << "the same common name under another key";
  // An append may carry an older timestamp, here 2024 after 2025. Outside the signature databases
  // the bytes are simply joined, so {1} and {3} give {1, 3}; the refused {2} leaves no trace.
  EXPECT_EQ(
      SignedBy(Store, K.Other, u"Owned", PrivateGuid, Attributes | Append, TimeStamp(2024), {3}),
      EFI_SUCCESS);
  EXPECT_EQ(DataOf(Store, u"Owned", PrivateGuid), (std::vector<std::uint8_t>{1, 3}));
}

TEST_F(AuthenticatedVariables, TimestampsLiveBesideTheStoreWithoutBecomingVariables) {
  testing::TemporaryDirectory Directory{"hostdxe-store"};
  {
    VariableStore Store(Directory.Path());
    TakeOwnership(Store);
  }
  VariableStore Reloaded(Directory.Path());
  EXPECT_TRUE(Reloaded.LoadProblems().empty());
  EXPECT_EQ(Reloaded.List().size(), 2u) << "PK and KEK, nothing else";
  ASSERT_TRUE(Reloaded.AuthenticationOf(u"PK", GlobalGuid));
  // Signer and content are right and only the repeated 2025 timestamp is wrong. If the reload had
  // lost the stored time, this write would be accepted.
  EXPECT_EQ(SignedBy(Reloaded, K.Pk, u"KEK", GlobalGuid, KeyAttributes, TimeStamp(2025),
                     CertificateList(K.Other)),
            EFI_SECURITY_VIOLATION)
      << "the timestamp survived the reload";
  // Apart from the two variable files, only names starting with a dot may appear; the store does
  // not take those for variables.
  for (const auto &File : std::filesystem::directory_iterator(Directory.Path())) {
    std::string Name = File.path().filename().string();
    EXPECT_TRUE(Name.starts_with("PK-") || Name.starts_with("KEK-") || Name.starts_with("."))
        << Name;
  }
}

// A PK whose file cannot be loaded would leave the store in setup mode,
// where any self-signed PK is taken: the file is kept and the write refused.
TEST_F(AuthenticatedVariables, APlatformKeyFileThatCannotBeLoadedIsNotReplacedByASignedWrite) {
  testing::TemporaryDirectory Directory{"hostdxe-store"};
  // A variable's file is named after the variable and its GUID, here the global variable GUID.
  const std::filesystem::path PkFile = Directory.Path() / "PK-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  {
    VariableStore Store(Directory.Path());
    TakeOwnership(Store);
  }
  std::vector<std::uint8_t> Content = testing::ReadFileBytes(PkFile);
  // The first byte of the file holds the low bits of the attributes, so this makes the stored
  // attributes invalid and leaves the rest as it was.
  Content[0] |= EFI_VARIABLE_APPEND_WRITE; // no stored variable carries it
  testing::WriteFileBytes(PkFile, Content);
  VariableStore Store(Directory.Path());
  // K.Other signs its own certificate, which set-up mode would accept. EFI_WRITE_PROTECTED
  // therefore shows that the unreadable file itself blocks the write.
  EXPECT_EQ(SignedBy(Store, K.Other, u"PK", GlobalGuid, KeyAttributes, TimeStamp(2026),
                     CertificateList(K.Other)),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(testing::ReadFileBytes(PkFile), Content);
}

// A power cut after the record was written and before the variable was:
// the variable and its timestamp are both the old ones, so the update can
// be applied again.
TEST_F(AuthenticatedVariables, AnUpdateCutShortByAPowerCutCanBeAppliedAgain) {
  testing::TemporaryDirectory Directory{"hostdxe-store"};
  // Signed once and used twice, so the retry after the reload sends the very same bytes and
  // timestamp.
  std::vector<std::uint8_t> Update = SignedWrite(K.Kek, u"db", DatabaseGuid, KeyAttributes,
                                                 TimeStamp(2027), Sha256List({Digest(2)}));
  {
    VariableStore Store(Directory.Path());
    TakeOwnership(Store);
    ASSERT_EQ(SignedBy(Store, K.Kek, u"db", DatabaseGuid, KeyAttributes, TimeStamp(2026),
                       Sha256List({Digest(1)})),
              EFI_SUCCESS);
    // Set only after the 2026 write, so the interruption hits the 2027 update alone. Throwing at
    // this phase leaves the variable's temporary file written but not yet in place.
    Store.SetWritePhaseHook([](StoreWritePhase Phase) {
      if (Phase == StoreWritePhase::TemporaryWritten) {
        throw std::runtime_error("power cut");
      }
    });
    EXPECT_THROW(Write(Store, u"db", DatabaseGuid, KeyAttributes, Update), std::runtime_error);
  }
  VariableStore Reloaded(Directory.Path());
  EXPECT_EQ(DataOf(Reloaded, u"db", DatabaseGuid), Sha256List({Digest(1)}));
  // Had the 2027 timestamp been taken up with the old data, the retry below would be refused as
  // not later and the update could never be applied.
  EXPECT_EQ(Reloaded.AuthenticationOf(u"db", DatabaseGuid)->TimeStamp.Year, 2026);
  EXPECT_EQ(Write(Reloaded, u"db", DatabaseGuid, KeyAttributes, Update), EFI_SUCCESS)
      << Reloaded.LastAuthenticationProblem();
  EXPECT_EQ(DataOf(VariableStore(Directory.Path()), u"db", DatabaseGuid), Sha256List({Digest(2)}));
}

TEST_F(AuthenticatedVariables, ThePlatformsOwnEnrollmentCarriesNoTimestamp) {
  VariableStore Store;
  TakeOwnership(Store);
  // An unsigned write by the platform itself replaces the data and drops the record of time and
  // signer with it, although a signed 2025 write came before.
  Store.Put({u"KEK", GlobalGuid, KeyAttributes, CertificateList(K.Other)});
  EXPECT_FALSE(Store.AuthenticationOf(u"KEK", GlobalGuid));
  // The year 2000 lies before the 2025 of the first enrollment, so this passes only if no old
  // timestamp is left to compare with. The signer must still be PK.
  EXPECT_EQ(SignedBy(Store, K.Pk, u"KEK", GlobalGuid, KeyAttributes, TimeStamp(2000),
                     CertificateList(K.Kek)),
            EFI_SUCCESS)
      << "any timestamp follows an enrollment: " << Store.LastAuthenticationProblem();
}

} // namespace
} // namespace hostdxe
