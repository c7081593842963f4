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

#include "host/core/VariableStore.h"
#include "host/machine/MachineFile.h"
#include "tests/host/machine/MachineBootFixture.h"
#include "tests/host/machine/SecureBootDisks.h"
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
    Work = Nvram.parent_path() / (Nvram.filename().string() + "-files");
    std::filesystem::create_directories(Work);
    Unsigned = BuildOsLoaderImage("unsigned debian shim");
    Signed = SignedLoader(Work / "sign");
    ASSERT_FALSE(Signed.empty());
    WriteBytes(Work / "ca.der", hostdxe::testing::TestPki::Get().CaCertificate);
    // The SSD's unsigned loader is tried before the stick's signed one.
    SsdDisk =
        SystemDisk("EFI\\debian\\shimx64.efi", Unsigned, "FAC70000-0000-4000-8000-000000000001",
                   "FAC70000-0001-4000-8000-000000000001");
    StickDisk = SystemDisk("EFI\\BOOT\\BOOTX64.EFI", Signed, "FAC70000-0000-4000-8000-000000000002",
                           "FAC70000-0001-4000-8000-000000000002");
  }
  void TearDown() override {
    std::filesystem::remove_all(Work);
    MachineBootTest::TearDown();
  }

  // The factory board: open, the manufacturing key set. IncompatibleOptionOn:
  // Setup has the option that cannot work with Secure Boot (the built-in
  // applications) on, as the factory Setup does.
  static std::string FactoryState(bool ManufacturingMode, bool IncompatibleOptionOn = false) {
    return std::string(R"(
[factory]
state = "open"
manufacturing_key = 1
platform_configuration_change = 0
reset_guard_register = 0x12C0C001
manufacturing_mode = )") +
           (ManufacturingMode ? "true" : "false") + R"(
[setup]
secure_boot_enable = false
secure_boot_incompatible_option = )" +
           (IncompatibleOptionOn ? "true" : "false") + "\n";
  }

  MachineDescription Board(bool ManufacturingMode, bool IncompatibleOptionOn = false) {
    return BoardWith(FactoryState(ManufacturingMode, IncompatibleOptionOn), false);
  }

  // A board with the SSD and the stick, its default keys and State.
  MachineDescription BoardWith(const std::string &State, bool KeyManagement) {
    std::string Text = State + R"(
[secure_boot_keys]
pk = "ca.der"
kek = "ca.der"
db = "ca.der"
key_management = )" + std::string(KeyManagement ? "true" : "false") +
                       R"(
[[pci]]
device = 0x14
class = 0x0C
subclass = 0x03
interface = 0x30
[[pci]]
device = 0x17
class = 0x01
subclass = 0x06
interface = 0x01
[[disk]]
controller = "ahci"
pci_device = 0x17
[[disk]]
controller = "usb"
pci_device = 0x14
port = 1
)";
    MachineDescription Machine = ParseMachine(Text, "factory.toml", Work);
    // The drives' media are built in memory rather than read from files.
    Machine.StorageControllers.at(0).Drives.at(0).Disk = SsdDisk;
    Machine.StorageControllers.at(1).Drives.at(0).Disk = StickDisk;
    return Machine;
  }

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

  std::filesystem::path Work;
  Bytes Unsigned;
  Bytes Signed;
  std::shared_ptr<storage::BlockDevice> SsdDisk;
  std::shared_ptr<storage::BlockDevice> StickDisk;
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
  EXPECT_EQ(HandedOffTo(Third), ImageSha256(Signed));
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
  EXPECT_EQ(HandedOffTo(Result), ImageSha256(Signed));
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
  EXPECT_EQ(HandedOffTo(Result), ImageSha256(Unsigned));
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
  EXPECT_EQ(HandedOffTo(Result), ImageSha256(Signed));
  EXPECT_TRUE(RefusedAnImage(Result));
  constexpr EFI_GUID SetupGuid = SETUP_VARIABLE_GUID;
  EXPECT_EQ(Stored(u"Setup", SetupGuid).value_or(Bytes(4381, 1)).at(0xEE5), 0);
  // SystemAccess was there for Apply only.
  EXPECT_TRUE(WroteSystemAccess(Result));
  EXPECT_FALSE(Stored(u"SystemAccess", SYSTEM_ACCESS_VARIABLE_GUID).has_value());
}

} // namespace
} // namespace hostdxe::machine
