// SPDX-License-Identifier: MIT
//
// A board's way from the factory line to Secure Boot, boot by boot, as a
// machine file describes it: open with the manufacturing key set, in
// manufacturing mode; the switch to the closed state with default keys
// requested; the platform's provisioning of those keys; and a normal boot
// that enforces them. Outside manufacturing mode the same board ends with
// Secure Boot off.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>

#include "host/core/variables/VariableStore.h"
#include "host/machine/MachineFile.h"
#include "tests/host/machine/FactoryBoard.h"
#include "tests/host/machine/MachineBootFixture.h"
#include "uefi/ImageSecurity.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr EFI_GUID StatusGuid = OEM_SECURE_BOOT_STATUS_VARIABLE_GUID;
constexpr EFI_GUID KeyGuid = OEM_MANUFACTURE_KEY_VARIABLE_GUID;
constexpr EFI_GUID RecordGuid = SECURE_BOOT_SETUP_VARIABLE_GUID;
constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID DatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;
constexpr std::uint32_t GuardPowerOn = 0x12C0C001;
constexpr std::uint32_t GuardCleared = 0x12804001; // bits 15 and 22 gone

class FactorySequence : public MachineBootTest {
protected:
  void SetUp() override {
    MachineBootTest::SetUp();
    Factory = std::make_unique<FactoryBoard>(Nvram.parent_path() /
                                             (Nvram.filename().string() + "-files"));
    ASSERT_FALSE(Signed().empty());
  }
  void TearDown() override {
    Factory.reset();
    MachineBootTest::TearDown();
  }

  MachineDescription Board(bool ManufacturingMode, bool IncompatibleOptionOn = false) {
    return BoardWith(FactoryBoard::OpenState(ManufacturingMode, IncompatibleOptionOn), false);
  }
  MachineDescription BoardWith(const std::string &State, bool KeyManagement) {
    return Factory->With(State, KeyManagement);
  }
  const Bytes &Signed() const { return Factory->SignedLoaderImage(); }
  const Bytes &Unsigned() const { return Factory->UnsignedLoader(); }

  std::optional<Bytes> Stored(const std::u16string &Name, const EFI_GUID &Guid) {
    VariableStore Store(Nvram);
    auto Found = Store.Find(Name, Guid);
    return Found ? std::optional<Bytes>(Found->Data) : std::nullopt;
  }
  // The reset guard register writes of the run's boots.
  static std::vector<std::pair<unsigned, std::uint32_t>> GuardWrites(const RunResult &Result) {
    std::vector<std::pair<unsigned, std::uint32_t>> Out;
    for (const TraceRecord &Note : Result.Events.Find(TraceKind::Note)) {
      if (Note["what"] == "register-write") {
        EXPECT_EQ(Note["previous"], GuardPowerOn);
        Out.emplace_back(Note.Boot, Note["value"].get<std::uint32_t>());
      }
    }
    return Out;
  }
  static bool WroteSystemAccess(const RunResult &Result) {
    for (const TraceRecord &Set : Result.Events.Find(TraceKind::VariableSet)) {
      if (Set["name"] == "SystemAccess" && Set["size"] == 1 && Set["attributes"] == 2) {
        return true;
      }
    }
    return false;
  }
  static bool RefusedAnImage(const RunResult &Result) {
    for (const TraceRecord &Verdict : Result.Events.Find(TraceKind::SecurityVerdict)) {
      if (Verdict["image"] == true && Verdict["status"] != "0x0") {
        return true;
      }
    }
    return false;
  }
  static std::string HandedOffTo(const RunResult &Result) {
    auto Handoffs = Result.Events.Find(TraceKind::OsHandoff);
    return Handoffs.empty() ? std::string() : Handoffs[0]["sha256"].get<std::string>();
  }

  std::unique_ptr<FactoryBoard> Factory;
};

TEST_F(FactorySequence, AManufacturingBoardEndsWithItsDefaultKeysEnforced) {
  MachineDescription Machine = Board(true);
  const std::u16string Marker = MANUFACTURE_MARKER_NAME;

  // Boot 1: the key is seen; the board closes, asks for its default keys
  // and resets.
  RunResult First = Boot(Machine);
  ASSERT_EQ(First.Last().Outcome, BootOutcome::ColdReset) << First.Last().Detail;
  EXPECT_EQ(Stored(u"OemSecurebootStatus", StatusGuid), Bytes{0});
  EXPECT_FALSE(Stored(Marker, KeyGuid).has_value());
  EXPECT_EQ(Stored(u"SecureBootSetup", RecordGuid), (Bytes{1, 0, 1, 1, 4, 4, 4}));
  EXPECT_TRUE(WroteSystemAccess(First));
  EXPECT_EQ(GuardWrites(First),
            (std::vector<std::pair<unsigned, std::uint32_t>>{{1, GuardCleared}}));
  EXPECT_FALSE(Stored(u"PK", GlobalGuid).has_value());

  // Boot 2: the platform enrolls the default keys before the drivers run;
  // BootSelect clears the request and resets.
  RunResult Second = Boot(Machine);
  ASSERT_EQ(Second.Last().Outcome, BootOutcome::ColdReset) << Second.Last().Detail;
  EXPECT_EQ(Stored(u"SecureBootSetup", RecordGuid), (Bytes{1, 0, 0, 1, 4, 4, 4}));
  EXPECT_TRUE(WroteSystemAccess(Second));
  EXPECT_TRUE(GuardWrites(Second).empty());
  // Each database is one X.509 list holding the machine file's certificate.
  const Bytes &Ca = hostdxe::testing::TestPki::Get().CaCertificate;
  for (auto [Name, Guid] : {std::pair{u"PK", GlobalGuid}, std::pair{u"KEK", GlobalGuid},
                            std::pair{u"db", DatabaseGuid}}) {
    Bytes List = Stored(Name, Guid).value_or(Bytes{});
    ASSERT_EQ(List.size(), 28 + 16 + Ca.size());
    EXPECT_TRUE(std::equal(Ca.begin(), Ca.end(), List.end() - Ca.size()));
  }
  EXPECT_FALSE(Stored(u"dbx", DatabaseGuid).has_value());

  // Boot 3: Secure Boot is on; the unsigned loader is refused, the signed
  // one takes control; the factory variables stay as they are.
  RunResult Third = Boot(Machine);
  ASSERT_EQ(Third.Last().Outcome, BootOutcome::OsHandoff) << Third.Last().Detail;
  EXPECT_TRUE(RefusedAnImage(Third));
  EXPECT_EQ(HandedOffTo(Third), ImageSha256(Signed()));
  EXPECT_EQ(Stored(u"OemSecurebootStatus", StatusGuid), Bytes{0});
  EXPECT_EQ(Stored(u"SecureBootSetup", RecordGuid), (Bytes{1, 0, 0, 1, 4, 4, 4}));
  EXPECT_EQ(Stored(u"OemManufactureKey", KeyGuid), Bytes{1});
}

// As one run over several boots, with the factory Setup's built-in
// applications on: once Secure Boot is enabled, one more reset turns them off.
TEST_F(FactorySequence, OneRunOfBootsReachesTheOsAfterThreeResets) {
  RunResult Result = Boot(Board(true, true), 6);
  std::vector<BootOutcome> Outcomes;
  for (const BootSummary &Each : Result.Boots) {
    Outcomes.push_back(Each.Outcome);
  }
  EXPECT_EQ(Outcomes, (std::vector<BootOutcome>{BootOutcome::ColdReset, BootOutcome::ColdReset,
                                                BootOutcome::ColdReset, BootOutcome::OsHandoff}));
  EXPECT_EQ(HandedOffTo(Result), ImageSha256(Signed()));
  constexpr EFI_GUID SetupGuid = SETUP_VARIABLE_GUID;
  EXPECT_EQ(Stored(u"Setup", SetupGuid).value_or(Bytes(4381, 1)).at(0xF52), 0);
}

TEST_F(FactorySequence, OutsideManufacturingModeTheBoardEndsWithSecureBootOff) {
  RunResult Result = Boot(Board(false), 5);
  ASSERT_EQ(Result.Boots.size(), 2u);
  EXPECT_EQ(Result.Boots[0].Outcome, BootOutcome::ColdReset);
  EXPECT_EQ(Result.Boots[1].Outcome, BootOutcome::OsHandoff);
  EXPECT_EQ(GuardWrites(Result),
            (std::vector<std::pair<unsigned, std::uint32_t>>{{1, GuardCleared}}));
  EXPECT_EQ(Stored(u"OemSecurebootStatus", StatusGuid), Bytes{0});
  EXPECT_EQ(Stored(u"SecureBootSetup", RecordGuid), (Bytes{0, 0, 0, 1, 4, 4, 4}));
  EXPECT_FALSE(Stored(u"PK", GlobalGuid).has_value());
  // The unsigned loader on the SSD boots: nothing is verified.
  EXPECT_FALSE(RefusedAnImage(Result));
  EXPECT_EQ(HandedOffTo(Result), ImageSha256(Unsigned()));
}

// A closed board whose set-up screen, in the alternative key mode, asks for
// the default keys back: the key-management service restores them, BootSelect
// resets, and the next boot enforces them.
TEST_F(FactorySequence, ASetUpRequestRestoresTheDefaultKeysThroughTheKeyService) {
  RunResult Result = Boot(BoardWith(R"(
[factory]
state = "closed"
[setup]
secure_boot_enable = true
key_mode = 1
key_service_request = true
secure_boot_incompatible_option = false
)",
                                    true),
                          4);
  ASSERT_EQ(Result.Boots.size(), 2u);
  EXPECT_EQ(Result.Boots[0].Outcome, BootOutcome::ColdReset);
  EXPECT_EQ(HandedOffTo(Result), ImageSha256(Signed()));
  EXPECT_TRUE(RefusedAnImage(Result));
  constexpr EFI_GUID SetupGuid = SETUP_VARIABLE_GUID;
  EXPECT_EQ(Stored(u"Setup", SetupGuid).value_or(Bytes(4381, 1)).at(0xEE5), 0);
  // SystemAccess was there for Apply only.
  EXPECT_TRUE(WroteSystemAccess(Result));
  EXPECT_FALSE(Stored(u"SystemAccess", SYSTEM_ACCESS_VARIABLE_GUID).has_value());
}

} // namespace
} // namespace hostdxe::machine
