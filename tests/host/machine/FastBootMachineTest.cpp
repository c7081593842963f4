// SPDX-License-Identifier: MIT
//
// Fast boot on the default machine with the platform's fast-boot modules:
// the first boot records what it boots, later boots take the fast path, and
// every refusal sends the boot down the normal boot flow.
#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>
#include <set>
#include <string>

#include "host/core/GuidText.h"
#include "host/devices/platform/fastboot/FastBootOutcome.h"
#include "host/devices/platform/fastboot/FastBootPlatform.h"
#include "host/machine/MachineFile.h"
#include "host/machine/StepHookRecorder.h"
#include "tests/host/machine/FastBootMachines.h"
#include "tests/host/machine/SataRaidMode.h"
#include "tests/host/machine/StoredBootOptions.h"
#include "uefi/Protocol/LoadFile.h"
#include "uefi/Protocol/NvmExpressPassThru.h"
#include "uefi/Protocol/SimpleFileSystem.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {
namespace {

// Boots machines with the fast-boot modules several times over one variable store and checks how
// each boot went. A normal boot leaves its loader in LastBoot and FastBootOption, and the
// following boot reads them to decide between the fast path and the 81-step normal flow. Tests
// therefore boot once to create the record, change a variable or the machine description, then
// boot again. Results come from the trace events of a run and from the variables left in the
// store.
constexpr EFI_GUID FastBootGuid = FAST_BOOT_VARIABLE_GUID;
constexpr EFI_GUID BootFlowGuid = BOOT_FLOW_VARIABLE_GUID;
// Takes two hex digits per byte, so "01ff" gives 0x01, 0xFF. An empty string gives no bytes, an
// odd last digit is dropped, and std::stoul throws when a pair does not start with a hex digit.
std::vector<std::uint8_t> ParseHexBytes(const std::string &Hex) {
  std::vector<std::uint8_t> Out;
  for (std::size_t Index = 0; Index + 1 < Hex.size(); Index += 2) {
    Out.push_back(static_cast<std::uint8_t>(std::stoul(Hex.substr(Index, 2), nullptr, 16)));
  }
  return Out;
}

// The argument is a list of values, not a length: Bytes({0}) is one zero byte, whereas the vector
// constructor called with (37, 0) makes 37 of them.
std::vector<std::uint8_t> Bytes(std::initializer_list<std::uint8_t> List) {
  return std::vector<std::uint8_t>(List);
}

// Adds readers for the fast-boot trace records and for LastBoot to the stored-options fixture. The
// Prepare functions below call Read, Write and the boot order helpers from outside the class, so
// those must stay public.
class FastBootMachine : public StoredOptionsTest {
protected:
  // What the loader was started with. Path and LoadOptions stay in the trace's hex form;
  // ParseHexBytes turns them into bytes where a test compares them with a variable.
  struct Handoff {
    std::string Path;
    std::string LoadOptions;
    std::uint16_t BootCurrent = 0;
  };

  // Uses the last handoff of the run. Without one it returns empty strings and 0, so two boots
  // that both failed would compare equal; check the outcome before relying on a comparison. A
  // boot-current that is not a number is reported as 0xFFFF.
  static Handoff HandoffOf(const RunResult &Result) {
    auto Records = Result.Events.Find(TraceKind::OsHandoff);
    if (Records.empty()) {
      return {};
    }
    const TraceRecord &Last = Records.back();
    return {Last["path"].get<std::string>(), Last["load-options"].get<std::string>(),
            Last["boot-current"].is_number() ? Last["boot-current"].get<std::uint16_t>()
                                             : std::uint16_t{0xFFFF}};
  }

  // Keeps the order of the trace, so comparing the result checks the sequence of the steps as well
  // as which ones ran.
  static std::vector<unsigned> FastBootSteps(const RunResult &Result) {
    std::vector<unsigned> Steps;
    for (const TraceRecord &Record : Result.Events.Find(platform::FastBootStepKind)) {
      Steps.push_back(Record["step"].get<unsigned>());
    }
    return Steps;
  }

  // Counts install records rather than distinct handles, so a protocol installed twice on the same
  // handle counts twice.
  static std::size_t Installs(const RunResult &Result, const EFI_GUID &Protocol) {
    std::string Text = FormatGuid(Protocol);
    auto Records = Result.Events.Find(TraceKind::ProtocolInstall);
    return std::count_if(Records.begin(), Records.end(),
                         [&Text](const TraceRecord &Record) { return Record["protocol"] == Text; });
  }

  // A run without a fast-boot outcome fails the test here, but a default value is still returned
  // so that the caller can finish its other checks.
  static platform::FastBootOutcome Outcome(const RunResult &Result) {
    auto Outcome = platform::FastBootOutcomeOf(Result.Events, 1);
    EXPECT_TRUE(Outcome.has_value());
    return Outcome.value_or(platform::FastBootOutcome{});
  }

  // Reads the little-endian 32-bit counter in bytes 7 to 10 of LastBoot: 02 00 00 00 gives 2. The
  // size check keeps the indexing in bounds, and the cast before the shift by 24 keeps a high top
  // byte out of the sign bit of an int.
  std::uint32_t BootCount() {
    std::vector<std::uint8_t> LastBoot = Read(u"LastBoot", FastBootGuid);
    EXPECT_EQ(LastBoot.size(), 38u);
    return LastBoot.size() < 11 ? 0
                                : LastBoot[7] | (LastBoot[8] << 8) | (LastBoot[9] << 16) |
                                      (static_cast<std::uint32_t>(LastBoot[10]) << 24);
  }
};

// With no earlier record to use, this boot has to go through the whole normal flow, and it leaves
// the record that the next boot reads.
TEST_F(FastBootMachine, TheFirstBootRecordsWhatItBootsByteForByte) {
  RunResult First = Boot(MachineWithFastBoot());
  ASSERT_EQ(First.Last().Outcome, BootOutcome::OsHandoff);
  EXPECT_FALSE(Outcome(First).Taken);
  EXPECT_EQ(First.Events.Find(BootFlowStepKind).size(), 81u);
  Handoff Booted = HandoffOf(First);

  std::vector<std::uint8_t> LastBoot = Read(u"LastBoot", FastBootGuid);
  // Beyond the option number and the loader kind the record is zero, including the counter in
  // bytes 7 to 10, because no fast boot has happened yet. A BootCurrent of 0x0003 would give 03 00
  // 01 and then 35 zeros.
  std::vector<std::uint8_t> Expected(38, 0);
  Expected[0] = static_cast<std::uint8_t>(Booted.BootCurrent);
  Expected[1] = static_cast<std::uint8_t>(Booted.BootCurrent >> 8);
  Expected[2] = 0x01; // a UEFI loader
  EXPECT_EQ(LastBoot, Expected);

  // The loader's full path, the u32 length of its load options, the options.
  std::vector<std::uint8_t> Option = Read(u"FastBootOption", FastBootGuid);
  std::vector<std::uint8_t> Path = ParseHexBytes(Booted.Path);
  std::vector<std::uint8_t> LoadOptions = ParseHexBytes(Booted.LoadOptions);
  // This must be an assertion: the reads below index past the path and would leave the vector if
  // it were shorter.
  ASSERT_EQ(Option.size(), Path.size() + 4 + LoadOptions.size());
  EXPECT_TRUE(std::equal(Path.begin(), Path.end(), Option.begin()));
  // The low two bytes of the 32-bit length are enough for options shorter than 65536 bytes.
  std::uint32_t Length = Option[Path.size()] | (Option[Path.size() + 1] << 8);
  EXPECT_EQ(Length, LoadOptions.size());
  EXPECT_TRUE(std::equal(LoadOptions.begin(), LoadOptions.end(), Option.end() - Length));
}

// The default machine with fast boot added: its first options are network
// boots that find no server, and debian boots after them. The record names
// the option that booted. With the first active option of BootOrder not
// required to be the remembered one, the next boot is fast.
TEST_F(FastBootMachine, TheOptionThatBootedIsRecordedNotTheFirstOneOfBootOrder) {
  MachineDescription Machine = DefaultMachine();
  Machine.FastBoot = platform::FastBootDescription{};
  Machine.FastBoot->SkipBootFlowService = true;
  Machine.FastBoot->CheckBootOrder = false;
  RunResult First = Boot(Machine);
  ASSERT_EQ(First.Last().Outcome, BootOutcome::OsHandoff);
  const Handoff Booted = HandoffOf(First);
  ASSERT_NE(BootOrder().front(), Booted.BootCurrent) << "a network option comes first";
  std::vector<std::uint8_t> LastBoot = Read(u"LastBoot", FastBootGuid);
  ASSERT_EQ(LastBoot.size(), 38u);
  EXPECT_EQ(LastBoot[0] | (LastBoot[1] << 8), Booted.BootCurrent);
  RunResult Second = Boot(Machine);
  EXPECT_TRUE(Outcome(Second).Taken) << Outcome(Second).Describe();
  EXPECT_EQ(HandoffOf(Second).Path, Booted.Path);
}

TEST_F(FastBootMachine, LaterBootsTakeTheFastPathToTheSameLoader) {
  Handoff First = HandoffOf(Boot(MachineWithFastBoot()));
  // A failure another module noted is cleared by the fast launch.
  Write(u"LastBootFailed", Bytes({1, 0, 0, 0}), FastBootGuid);
  RunResult Second = Boot(MachineWithFastBoot());
  EXPECT_EQ(Read(u"LastBootFailed", FastBootGuid), Bytes({0, 0, 0, 0}));
  ASSERT_EQ(Second.Last().Outcome, BootOutcome::OsHandoff);
  EXPECT_TRUE(Outcome(Second).Taken);
  std::vector<unsigned> AllSteps(18);
  std::iota(AllSteps.begin(), AllSteps.end(), 1u);
  EXPECT_EQ(FastBootSteps(Second), AllSteps);
  // The boot flow stops at slot 21.
  EXPECT_EQ(Second.Events.Find(BootFlowStepKind).size(), 22u);
  auto Codes = Second.Events.Find("post-code");
  EXPECT_TRUE(std::any_of(Codes.begin(), Codes.end(),
                          [](const TraceRecord &Code) { return Code["value"] == 0xFB; }));
  Handoff Fast = HandoffOf(Second);
  EXPECT_EQ(Fast.Path, First.Path);
  EXPECT_EQ(Fast.LoadOptions, First.LoadOptions);
  EXPECT_EQ(Fast.BootCurrent, First.BootCurrent);
  // Only the boot disk is connected: the SSD's file system, not the USB
  // stick's, and no network boot handle.
  EXPECT_EQ(Installs(Second, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), 1u);
  EXPECT_EQ(Installs(Second, EFI_LOAD_FILE_PROTOCOL_GUID), 0u);
  EXPECT_EQ(BootCount(), 1u);
  std::vector<std::string> Calls;
  for (const TraceRecord &Record : Second.Events.Find(platform::FastBootServiceKind)) {
    Calls.push_back(Record["member"].get<std::string>());
  }
  EXPECT_EQ(Calls, (std::vector<std::string>{"start", "before-launch", "before-hand-off"}));

  RunResult Third = Boot(MachineWithFastBoot());
  EXPECT_TRUE(Outcome(Third).Taken);
  EXPECT_EQ(BootCount(), 2u);
}

// Passing false selects the variant where the boot flow service performs the launch. The step list
// therefore ends at 17 instead of 18, while the loader and the counter must come out as on the
// direct path.
TEST_F(FastBootMachine, TheBootFlowServiceLaunchesTheRememberedLoader) {
  Handoff First = HandoffOf(Boot(MachineWithFastBoot(false)));
  RunResult Second = Boot(MachineWithFastBoot(false));
  ASSERT_EQ(Second.Last().Outcome, BootOutcome::OsHandoff);
  EXPECT_TRUE(Outcome(Second).Taken);
  // Step 17 hands the boot to the service, which calls the launcher.
  EXPECT_EQ(FastBootSteps(Second).back(), 17u);
  auto Service = Second.Events.Find(platform::BootFlowServiceKind);
  ASSERT_FALSE(Service.empty());
  EXPECT_EQ(Service.back()["launch"], true);
  EXPECT_EQ(HandoffOf(Second).Path, First.Path);
  EXPECT_EQ(BootCount(), 1u);
}

// A BootFlow of 0 an OS tool stored non-volatile lets fast boot go on; the
// boot-flow service's own write of it must not fail on its attributes.
TEST_F(FastBootMachine, ANonVolatileBootFlowOfZeroStillReachesTheBootFlowService) {
  Handoff First = HandoffOf(Boot(MachineWithFastBoot(false)));
  Write(u"BootFlow", Bytes({0, 0, 0, 0}), BootFlowGuid);
  for (int Boot = 0; Boot < 2; Boot++) {
    RunResult Result = this->Boot(MachineWithFastBoot(false));
    EXPECT_TRUE(Outcome(Result).Taken) << "boot " << Boot << ": " << Outcome(Result).Describe();
    auto Service = Result.Events.Find(platform::BootFlowServiceKind);
    ASSERT_FALSE(Service.empty()) << "boot " << Boot;
    EXPECT_EQ(Service.back()["launch"], true) << "boot " << Boot;
    EXPECT_EQ(HandoffOf(Result).Path, First.Path) << "boot " << Boot;
  }
}

// How a refused fast boot ends: where, and whether the normal flow still
// boots an OS.
struct Refusal {
  // Becomes the last part of the test's name, so it must be unique and made of letters and digits.
  const char *Name;
  // Runs after the boot that makes the record and before the boot under test. It may change stored
  // variables through the fixture, or the description of the second machine.
  std::function<void(FastBootMachine &, MachineDescription &)> Prepare;
  // The expected stopping place: a fast-boot step number, or one of the FAST_BOOT_END codes.
  std::uint64_t Where;
  bool Boots = true;
};

// The case by name, where a test run lists it.
void PrintTo(const Refusal &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class FastBootRefusal : public FastBootMachine, public ::testing::WithParamInterface<Refusal> {};

// Whatever refused it, the attempt ends with the closing steps: the record
// is reset (LastBoot deleted, LastBootFailed cleared), and only an attempt
// that got past step 3 has the boot recorded again when it boots. The
// policy's running flag is set while the fast-boot steps run, clear after.
TEST_P(FastBootRefusal, SendsTheBootDownTheNormalPath) {
  Boot(MachineWithFastBoot());
  MachineDescription Machine = MachineWithFastBoot();
  Write(u"LastBootFailed", Bytes({1, 0, 0, 0}), FastBootGuid);
  GetParam().Prepare(*this, Machine);
  RunResult Result = Boot(Machine);
  platform::FastBootOutcome Refused = Outcome(Result);
  EXPECT_FALSE(Refused.Taken);
  EXPECT_EQ(Refused.Where, GetParam().Where) << Refused.Describe();
  EXPECT_EQ(Result.Events.Find(BootFlowStepKind).size(), 81u);
  EXPECT_EQ(Result.Last().Outcome == BootOutcome::OsHandoff, GetParam().Boots);
  EXPECT_EQ(Read(u"LastBootFailed", FastBootGuid), Bytes({0, 0, 0, 0}));
  const bool Recorded = GetParam().Where >= 3 && GetParam().Where <= 18 && GetParam().Boots;
  EXPECT_EQ(Read(u"LastBoot", FastBootGuid).empty(), !Recorded);
  for (const TraceRecord &Step : Result.Events.Find(platform::FastBootStepKind)) {
    EXPECT_EQ(Step["running"], 1) << "step " << Step["step"];
  }
  const std::vector<TraceRecord> Ends = Result.Events.Find(platform::FastBootEndKind);
  ASSERT_EQ(Ends.size(), 1u);
  EXPECT_EQ(Ends[0]["running"], 0);
}

// BootFlow is stored under its own GUID, unlike BootNext and OsIndications, which use the default
// of Write.
void SetFlow(FastBootMachine &Test, std::vector<std::uint8_t> Data) {
  Test.Write(u"BootFlow", Data, BootFlowGuid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FastBootRefusal,
    ::testing::Values(
        Refusal{"BootNextPresent",
                [](FastBootMachine &Test, MachineDescription &) {
                  Test.Write(u"BootNext", Bytes({0x01, 0x00}));
                },
                FAST_BOOT_END_BOOT_REQUEST},
        Refusal{"OsIndicationsFileCapsule",
                [](FastBootMachine &Test, MachineDescription &) {
                  Test.Write(u"OsIndications", Bytes({4, 0, 0, 0, 0, 0, 0, 0}));
                },
                FAST_BOOT_END_CAPSULE},
        Refusal{"CapsuleHob",
                [](FastBootMachine &, MachineDescription &Machine) { Machine.CapsuleHob = true; },
                FAST_BOOT_END_CAPSULE},
        Refusal{"PlatformCondition",
                [](FastBootMachine &, MachineDescription &Machine) {
                  Machine.PcdBooleans[0x190] = true;
                },
                FAST_BOOT_END_PLATFORM},
        Refusal{"HibernationWithoutResumeFastBoots",
                [](FastBootMachine &, MachineDescription &Machine) {
                  Machine.Firmware.BootMode = BOOT_ON_S4_RESUME;
                },
                FAST_BOOT_END_BOOT_REQUEST},
        Refusal{"BootFlowNonZero",
                [](FastBootMachine &Test, MachineDescription &) {
                  SetFlow(Test, Bytes({1, 0, 0, 0}));
                },
                1},
        // A non-zero BootFlow already stops the first step, so 4 never
        // reaches the second.
        Refusal{"BootFlowFour",
                [](FastBootMachine &Test, MachineDescription &) {
                  SetFlow(Test, Bytes({4, 0, 0, 0}));
                },
                1},
        Refusal{"BootFlowOfOneByte",
                [](FastBootMachine &Test, MachineDescription &) { SetFlow(Test, Bytes({0})); }, 1},
        Refusal{"BootFlowOfThreeBytes",
                [](FastBootMachine &Test, MachineDescription &) {
                  SetFlow(Test, Bytes({0, 0, 0}));
                },
                1},
        Refusal{
            "PlatformVeto",
            [](FastBootMachine &, MachineDescription &Machine) { Machine.FastBoot->Veto = true; },
            12},
        Refusal{"LastBootOfWrongSize",
                [](FastBootMachine &Test, MachineDescription &) {
                  Test.Write(u"LastBoot", std::vector<std::uint8_t>(37, 0), FastBootGuid);
                },
                4},
        Refusal{"FastBootOptionPathPastItsData",
                [](FastBootMachine &Test, MachineDescription &) {
                  std::vector<std::uint8_t> Option = Test.Read(u"FastBootOption", FastBootGuid);
                  Option.resize(10);
                  Test.Write(u"FastBootOption", Option, FastBootGuid);
                },
                4},
        Refusal{"FastBootOptionLengthPastTheEnd",
                [](FastBootMachine &Test, MachineDescription &) {
                  std::vector<std::uint8_t> Option = Test.Read(u"FastBootOption", FastBootGuid);
                  Option.resize(Option.size() - 1);
                  Test.Write(u"FastBootOption", Option, FastBootGuid);
                },
                12},
        Refusal{"FirstActiveOptionWithoutTheRememberedPath",
                [](FastBootMachine &Test, MachineDescription &) {
                  std::vector<std::uint16_t> Order = Test.BootOrder();
                  std::rotate(Order.begin(), Order.begin() + 1, Order.end());
                  Test.WriteBootOrder(Order);
                },
                4},
        Refusal{"BootOrderNamingAMissingOptionFirst",
                [](FastBootMachine &Test, MachineDescription &) {
                  std::vector<std::uint16_t> Order = Test.BootOrder();
                  Order.insert(Order.begin(), 0x0077);
                  Test.WriteBootOrder(Order);
                },
                4},
        Refusal{"EveryOptionInactive",
                [](FastBootMachine &Test, MachineDescription &) {
                  for (std::uint16_t Number : Test.BootOrder()) {
                    std::vector<std::uint8_t> Option = Test.Read(Test.OptionName(Number));
                    Option[0] &= ~1u;
                    Test.Write(Test.OptionName(Number), Option);
                  }
                },
                4, false}),
    [](const ::testing::TestParamInfo<Refusal> &Info) { return std::string(Info.param.Name); });

TEST_F(FastBootMachine, AFirstOptionThatHoldsTheRememberedPathBecomesTheRememberedOne) {
  Boot(MachineWithFastBoot());
  std::vector<std::uint16_t> Order = BootOrder();
  // The remembered loader's full path under a new number, first in BootOrder.
  std::vector<std::uint8_t> Remembered = Read(u"FastBootOption", FastBootGuid);
  std::vector<std::uint8_t> Path(Remembered.begin(), Remembered.end() - 8);
  std::vector<std::uint8_t> Option = {1,
                                      0,
                                      0,
                                      0,
                                      static_cast<std::uint8_t>(Path.size()),
                                      static_cast<std::uint8_t>(Path.size() >> 8),
                                      'X',
                                      0,
                                      0,
                                      0};
  Option.insert(Option.end(), Path.begin(), Path.end());
  Write(OptionName(0x0042), Option);
  Order.insert(Order.begin(), 0x0042);
  WriteBootOrder(Order);
  RunResult Second = Boot(MachineWithFastBoot());
  EXPECT_TRUE(Outcome(Second).Taken) << Outcome(Second).Describe();
  EXPECT_EQ(HandoffOf(Second).BootCurrent, 0x0042);
  // The record now names the new option.
  std::vector<std::uint8_t> LastBoot = Read(u"LastBoot", FastBootGuid);
  ASSERT_EQ(LastBoot.size(), 38u);
  EXPECT_EQ(LastBoot[0] | (LastBoot[1] << 8), 0x0042);
}

// Which disk controllers the fast path connects decides whether it finds the
// SATA boot disk: the remembered disk's by its class (its AHCI controller, or
// every disk controller when that is a RAID controller), or all of them;
// with none, nothing connects it and every boot is a full one.
TEST_F(FastBootMachine, TheStoragePolicyDecidesWhetherTheSataBootDiskIsFound) {
  struct Case {
    const char *What;
    platform::FastBootStorage Storage;
    bool Raid;
    bool Taken;
  };
  const Case Cases[] = {
      {"the boot disk's AHCI controller", platform::FastBootStorage::BootDisk, false, true},
      {"the boot disk's RAID controller", platform::FastBootStorage::BootDisk, true, true},
      {"every disk controller, RAID", platform::FastBootStorage::AllDisks, true, true},
      {"none", platform::FastBootStorage::None, false, false},
  };
  for (const Case &C : Cases) {
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
    MachineDescription Machine = MachineWithFastBoot();
    Machine.FastBoot->Storage = C.Storage;
    if (C.Raid) {
      PutSataInRaidMode(Machine);
    }
    Boot(Machine);
    RunResult Second = Boot(Machine);
    EXPECT_EQ(Outcome(Second).Taken, C.Taken) << C.What << ": " << Outcome(Second).Describe();
    if (!C.Taken) {
      EXPECT_EQ(Outcome(Second).Where, 12u) << C.What;
    }
    EXPECT_EQ(Second.Last().Outcome, BootOutcome::OsHandoff) << C.What;
  }
}

// The remembered path is looked for in the first option's path at the nodes
// of its first node's kind, 50 times at most: behind 49 such nodes it is
// found, behind 50 it is not.
TEST_F(FastBootMachine, TheRememberedPathIsLookedForInAtMost50PlacesOfTheFirstOption) {
  for (const auto &[Prefix, Taken] : {std::pair{49u, true}, std::pair{50u, false}}) {
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
    Boot(MachineWithFastBoot());
    std::vector<std::uint16_t> Order = BootOrder();
    std::vector<std::uint8_t> Remembered = Read(u"FastBootOption", FastBootGuid);
    std::vector<std::uint8_t> Path(Remembered.begin(), Remembered.end() - 8);
    ASSERT_EQ(Path[0], ACPI_DEVICE_PATH);
    const std::size_t NodeLength = Path[2] | (Path[3] << 8);
    std::vector<std::uint8_t> Long;
    for (unsigned Copy = 0; Copy < Prefix; Copy++) {
      Long.insert(Long.end(), Path.begin(), Path.begin() + NodeLength);
    }
    Long.insert(Long.end(), Path.begin(), Path.end());
    std::vector<std::uint8_t> Option = {1,
                                        0,
                                        0,
                                        0,
                                        static_cast<std::uint8_t>(Long.size()),
                                        static_cast<std::uint8_t>(Long.size() >> 8),
                                        'X',
                                        0,
                                        0,
                                        0};
    Option.insert(Option.end(), Long.begin(), Long.end());
    Write(OptionName(0x0042), Option);
    Order.insert(Order.begin(), 0x0042);
    WriteBootOrder(Order);
    RunResult Second = Boot(MachineWithFastBoot());
    EXPECT_EQ(Outcome(Second).Taken, Taken)
        << Prefix << " nodes before it: " << Outcome(Second).Describe();
    if (!Taken) {
      EXPECT_EQ(Outcome(Second).Where, 4u);
    }
  }
}

// An NVMe controller that holds no boot disk gets its driver on the fast
// path only with connect_nvme.
TEST_F(FastBootMachine, TheFastPathConnectsAnNvmeControllerOnlyWhenItsSwitchSaysSo) {
  const std::string Base = R"(
[[pci]]
device = 0x17
class = 0x01
subclass = 0x06
interface = 0x01
[[pci]]
device = 0x1D
class = 0x01
subclass = 0x08
interface = 0x02
[[disk]]
controller = "ahci"
pci_device = 0x17
port = 0
esp_loaders = ["EFI\\BOOT\\BOOTX64.EFI"]
[[disk]]
controller = "nvme"
pci_device = 0x1D
port = 1
esp_loaders = ["EFI\\tools\\tool.efi"]
[fast_boot]
skip_boot_flow_service = true
)";
  struct Case {
    const char *Switches;
    std::size_t NvmeDrivers;
  };
  for (const Case &C : {Case{"", 0}, Case{"connect_nvme = true\n", 1}}) {
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
    const MachineDescription Machine =
        ParseMachine(Base + C.Switches, "switches.toml", std::filesystem::temp_directory_path());
    Boot(Machine);
    RunResult Second = Boot(Machine);
    ASSERT_TRUE(Outcome(Second).Taken) << C.Switches << Outcome(Second).Describe();
    EXPECT_EQ(Installs(Second, EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID), C.NvmeDrivers)
        << "switches: " << C.Switches;
  }
}

// The mark does not prevent this fast boot; its effect is that LastBoot is empty afterwards
// instead of carrying a higher count.
TEST_F(FastBootMachine, ABootThroughTheBootMenuResetsTheRecord) {
  Boot(MachineWithFastBoot());
  Write(u"BbsPopupCalled", Bytes({0xAA, 0x55, 0xAA, 0x55}), FastBootGuid);
  RunResult Second = Boot(MachineWithFastBoot());
  EXPECT_TRUE(Outcome(Second).Taken);
  EXPECT_TRUE(Read(u"LastBoot", FastBootGuid).empty());
}

// Both boots use the same USB setting. The second file system is the stick's; with the default
// setting the fast path installs one, the SSD's.
TEST_F(FastBootMachine, WithUsbHandlingOnTheFastPathConnectsTheStickToo) {
  MachineDescription Machine = MachineWithFastBoot();
  Machine.FastBoot->Usb = platform::FastBootUsb::On;
  Boot(Machine);
  RunResult Second = Boot(Machine);
  EXPECT_TRUE(Outcome(Second).Taken);
  EXPECT_EQ(Installs(Second, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), 2u);
}

TEST_F(FastBootMachine, ARefusedAttemptPutsTheSavedUsbStateBackAndDisconnectsUsb) {
  MachineDescription Machine = MachineWithFastBoot();
  Machine.FastBoot->Usb = platform::FastBootUsb::OnThenDisconnect;
  Machine.FastBoot->UsbDeviceState = 0x5A;
  Boot(Machine);
  Machine.FastBoot->Veto = true;
  RunResult Second = Boot(Machine);
  EXPECT_EQ(Outcome(Second).Where, 12u);
  std::vector<unsigned> Modes;
  for (const TraceRecord &Record : Second.Events.Find(platform::FastBootServiceKind)) {
    if (Record["member"] == "usb") {
      Modes.push_back(Record["mode"].get<unsigned>());
    }
  }
  // Count, save, the policy's data; then the restore by the closing steps.
  EXPECT_EQ(Modes, (std::vector<unsigned>{FAST_BOOT_USB_QUERY_COUNT, FAST_BOOT_USB_SAVE,
                                          FAST_BOOT_USB_APPLY_POLICY, FAST_BOOT_USB_RESTORE}));
  // The step cleared byte 47 while USB was connected; the closing steps put
  // it back and disconnect the host controller with the devices below it,
  // between the refused step and the end of the attempt.
  const std::vector<TraceRecord> Ends = Second.Events.Find(platform::FastBootEndKind);
  ASSERT_EQ(Ends.size(), 1u);
  EXPECT_EQ(Ends[0]["usb_device_state"], 0x5A);
  unsigned UsbDisconnects = 0;
  bool Closing = false;
  for (const TraceRecord &Record : Second.Events.Records()) {
    if (Record.Kind == platform::FastBootStepKind) {
      Closing = Record["step"] == 12;
    } else if (Record.Kind == platform::FastBootEndKind) {
      Closing = false;
    } else if (Closing && Record.Kind == "disconnect" && Record["children"].get<unsigned>() > 0) {
      UsbDisconnects++;
    }
  }
  EXPECT_GE(UsbDisconnects, 1u) << "the USB host controller is disconnected with its devices";
  EXPECT_EQ(Second.Last().Outcome, BootOutcome::OsHandoff);
}

TEST_F(FastBootMachine, WithRecordingOffNothingIsRecordedAndNoBootIsFast) {
  MachineDescription Machine = MachineWithFastBoot();
  Machine.FastBoot->Recording = false;
  // The first boot could not be fast in any case; the second shows that no record was left for it.
  // Both stop at step 3 and go on to the OS through the normal flow.
  for (int Run = 0; Run < 2; Run++) {
    RunResult Result = Boot(Machine);
    EXPECT_EQ(Outcome(Result).Where, 3u);
    EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff);
  }
  EXPECT_TRUE(Read(u"LastBoot", FastBootGuid).empty());
  EXPECT_TRUE(Read(u"FastBootOption", FastBootGuid).empty());
}

// Finds the drive by the serial number of the default SSD. If that serial changes in the machine
// description, nothing matches here and the machine stays as it was.
void ReplaceSsdSerial(MachineDescription &Machine, const std::string &Serial) {
  for (storage::StorageControllerDescription &Controller : Machine.StorageControllers) {
    for (storage::AttachedDrive &Drive : Controller.Drives) {
      if (Drive.Serial == "HDX0SSD0001") {
        Drive.Serial = Serial;
      }
    }
  }
}

TEST_F(FastBootMachine, ALegacyDiskIsRememberedWithItsSerialAndBootsFirstOnTheFastPath) {
  RunResult First = Boot(LegacyFastBootMachine());
  ASSERT_EQ(First.Last().Outcome, BootOutcome::OsHandoff);
  std::vector<std::uint8_t> LastBoot = Read(u"LastBoot", FastBootGuid);
  ASSERT_EQ(LastBoot.size(), 38u);
  EXPECT_EQ(LastBoot[2], 0x00); // a legacy disk
  // The record identifies the disk by a 16-bit sum of the characters of its description, kept
  // little-endian in bytes 11 and 12. For this text the sum is 1135, or 0x046F, so the bytes are
  // 6F 04.
  std::uint16_t Checksum = 0;
  for (char Character : std::string("HOSTDXE SSD 256GB")) {
    Checksum = static_cast<std::uint16_t>(Checksum + static_cast<std::uint8_t>(Character));
  }
  EXPECT_EQ(LastBoot[11] | (LastBoot[12] << 8), Checksum);
  // ATA keeps text space-padded, the two characters of every word swapped.
  std::string Stored = "HDX0SSD0001";
  // Serial numbers fill 20 characters, an even count, so the swap below stays inside the string.
  // The result starts with "DH0XSS0D00 1" and ends in eight spaces.
  Stored.resize(20, ' ');
  for (std::size_t Index = 0; Index < Stored.size(); Index += 2) {
    std::swap(Stored[Index], Stored[Index + 1]);
  }
  std::vector<std::uint8_t> Serial = Read(u"FastBootHddSerial", FastBootGuid);
  EXPECT_EQ(std::string(Serial.begin(), Serial.end()), Stored);

  RunResult Second = Boot(LegacyFastBootMachine());
  ASSERT_EQ(Second.Last().Outcome, BootOutcome::OsHandoff);
  EXPECT_TRUE(Outcome(Second).Taken) << Outcome(Second).Describe();
  auto Legacy = Second.Events.Find(TraceKind::OsHandoff).back();
  EXPECT_EQ(Legacy["legacy"], true);
  // The disk first; every other prioritized entry one place down; an
  // unprioritized one is not booted.
  EXPECT_EQ(Legacy["bbs-priorities"], nlohmann::json::array({0, 2, 0xFFFC}));
}

// The legacy fast launch moves every prioritized BBS entry one place down
// (up to FFFBh, which becomes FFFCh), sets the unprioritized ones to FFFCh,
// keeps a disabled one (FFFFh) and boots the remembered disk first.
TEST_F(FastBootMachine, TheLegacyFastLaunchMovesEveryOtherBbsEntryDown) {
  MachineDescription Machine = LegacyFastBootMachine();
  for (std::uint16_t Priority : {0xFFFA, 0xFFFB, 0xFFFC, 0xFFFD, 0xFFFF}) {
    legacy::BbsEntryDescription Cd = Machine.LegacyBios->Entries[1];
    Cd.BootPriority = Priority;
    Machine.LegacyBios->Entries.push_back(Cd);
  }
  Boot(Machine);
  RunResult Second = Boot(Machine);
  ASSERT_TRUE(Outcome(Second).Taken) << Outcome(Second).Describe();
  auto Legacy = Second.Events.Find(TraceKind::OsHandoff).back();
  EXPECT_EQ(Legacy["bbs-priorities"],
            nlohmann::json::array({0, 2, 0xFFFC, 0xFFFB, 0xFFFC, 0xFFFC, 0xFFFC, 0xFFFF}));
}

// The description checksum covers at most 50 bytes: a disk whose long
// description changes past them is still the remembered one.
TEST_F(FastBootMachine, ALegacyDescriptionCountsForItsFirst50Bytes) {
  const std::string Long = "HOSTDXE SSD 256GB WITH A DESCRIPTION LONGER THAN FIFTY BYTES";
  struct Case {
    std::size_t Changed;
    bool Taken;
  };
  for (const Case &C : {Case{55, true}, Case{49, false}}) {
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
    MachineDescription Machine = LegacyFastBootMachine();
    Machine.LegacyBios->Entries[0].Description = Long;
    Boot(Machine);
    Machine.LegacyBios->Entries[0].Description[C.Changed] = '#';
    RunResult Second = Boot(Machine);
    EXPECT_EQ(Outcome(Second).Taken, C.Taken)
        << "byte " << C.Changed << " changed: " << Outcome(Second).Describe();
  }
}

// Through the boot-flow service, which signals ready-to-boot itself before
// it calls the launcher, and launched by BootSelect itself: one
// ready-to-boot either way, legacy disk or UEFI loader.
TEST_F(FastBootMachine, AFastLaunchSignalsReadyToBootOnce) {
  struct Case {
    const char *What;
    bool Legacy;
    bool SkipBootFlowService;
  };
  const Case Cases[] = {
      {"a legacy disk through the boot-flow service", true, false},
      {"a legacy disk launched by BootSelect", true, true},
      {"a UEFI loader through the boot-flow service", false, false},
      {"a UEFI loader launched by BootSelect", false, true},
  };
  for (const Case &C : Cases) {
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
    MachineDescription Machine =
        C.Legacy ? LegacyFastBootMachine() : MachineWithFastBoot(C.SkipBootFlowService);
    Machine.FastBoot->SkipBootFlowService = C.SkipBootFlowService;
    Boot(Machine);
    RunResult Fast = Boot(Machine);
    EXPECT_TRUE(Outcome(Fast).Taken) << C.What << ": " << Outcome(Fast).Describe();
    EXPECT_EQ(Fast.Events.Find(platform::ReadyToBootKind).size(), 1u) << C.What;
  }
}

// A legacy disk on USB (the stick, booted through the compatibility BIOS)
// is remembered, but the fast path boots it only when it handles USB.
TEST_F(FastBootMachine, ALegacyDiskOnUsbBootsFastOnlyWhenTheFastPathHandlesUsb) {
  for (const auto &[Usb, Taken] :
       {std::pair{platform::FastBootUsb::Off, false}, std::pair{platform::FastBootUsb::On, true}}) {
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
    MachineDescription Machine = LegacyFastBootMachine();
    legacy::BbsEntryDescription &Disk = Machine.LegacyBios->Entries[0];
    Disk.Device = 0x14; // behind the USB host controller
    Disk.Description = "Cruzer Blade";
    Machine.LegacyBios->Entries.resize(1); // the disk alone
    Machine.FastBoot->Usb = Usb;
    RunResult First = Boot(Machine);
    ASSERT_EQ(First.Last().Outcome, BootOutcome::OsHandoff) << First.Last().Detail;
    ASSERT_EQ(Read(u"LastBoot", FastBootGuid).size(), 38u) << "the USB disk is remembered";
    RunResult Second = Boot(Machine);
    EXPECT_EQ(Outcome(Second).Taken, Taken)
        << "USB handling " << static_cast<int>(Usb) << ": " << Outcome(Second).Describe();
    if (!Taken) {
      EXPECT_EQ(Outcome(Second).Where, 12u);
      EXPECT_EQ(Outcome(Second).Status, EFI_NOT_FOUND);
    }
  }
}

// The description stays the same and the serial differs, so the stored serial is what exposes the
// swap. The refusal comes at step 12, before any launch, and the normal flow then boots the new
// disk.
TEST_F(FastBootMachine, AReplacedLegacyDiskRefusesTheFastBootAndStillBoots) {
  Boot(LegacyFastBootMachine());
  MachineDescription Replaced = LegacyFastBootMachine();
  ReplaceSsdSerial(Replaced, "HDX0SSD0002");
  RunResult Second = Boot(Replaced);
  EXPECT_FALSE(Outcome(Second).Taken);
  EXPECT_EQ(Outcome(Second).Where, 12u);
  EXPECT_EQ(Outcome(Second).Status, EFI_NOT_FOUND);
  EXPECT_EQ(Second.Last().Outcome, BootOutcome::OsHandoff);
}

TEST_F(FastBootMachine, ALegacyDiskWithAnotherDescriptionRefusesTheLaunch) {
  Boot(LegacyFastBootMachine());
  MachineDescription Renamed = LegacyFastBootMachine();
  // The serial still matches, so the attempt passes step 12 and fails at the launch in step 18.
  // The new text sums to 1130 instead of 1135; merely reordering the same characters would leave
  // the sum unchanged.
  Renamed.LegacyBios->Entries[0].Description = "HOSTDXE SSD 512GB";
  RunResult Second = Boot(Renamed);
  EXPECT_FALSE(Outcome(Second).Taken);
  EXPECT_EQ(Outcome(Second).Where, 18u);
  EXPECT_EQ(Second.Last().Outcome, BootOutcome::OsHandoff);
  // The refused launch left the priorities as the normal boot expects them.
  auto Legacy = Second.Events.Find(TraceKind::OsHandoff).back();
  // 0xFFFE is the BBS value for an entry without a priority. A fast launch sets this entry to
  // 0xFFFC, so finding 0xFFFE shows that the change did not survive the refusal.
  EXPECT_EQ(Legacy["bbs-priorities"][2], 0xFFFE);
}

} // namespace
} // namespace hostdxe::machine
