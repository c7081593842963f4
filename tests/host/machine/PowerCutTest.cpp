// SPDX-License-Identifier: MIT
//
// Power cuts at every write of the boots that change the store most
// (tests/host/machine/PowerCutSweep.h says how each scenario is swept): a
// first boot on an empty store, a disk added, a disk removed, initial
// variables, a BootNext boot, and the fast-boot record written by a full
// boot and updated by a fast one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/variables/VariableStore.h"
#include "host/devices/platform/fastboot/FastBootOutcome.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/MachineFile.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"
#include "tests/host/machine/FastBootMachines.h"
#include "tests/host/machine/PowerCutSweep.h"
#include "tests/host/machine/SecureBootDisks.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {
namespace {

// The default machine with a second SATA disk whose EFI system partition
// holds an ubuntu shim.
MachineDescription WithSecondDisk() {
  MachineDescription Machine = DefaultMachine();
  storage::AttachedDrive Drive;
  Drive.Disk =
      SystemDisk("EFI\\ubuntu\\shimx64.efi", BuildOsLoaderImage("ubuntu shim"),
                 "6E6F6E65-0020-4000-8000-686F73746478", "6E6F6E65-0021-4000-8000-686F73746478");
  Drive.Port = 1;
  Drive.Serial = "HDX0SSD0002";
  Drive.Model = "HOSTDXE SSD 512GB";
  Machine.StorageControllers[0].Drives.push_back(std::move(Drive));
  return Machine;
}

MachineDescription FastBootDesktop() {
  return LoadMachineFile(std::filesystem::path(HOSTDXE_SOURCE_DIR) / "machines" / "fast-boot.toml");
}

bool TookTheFastPath(const RunResult &Result) {
  std::optional<platform::FastBootOutcome> Outcome =
      platform::FastBootOutcomeOf(Result.Events, Result.Last().Number);
  return Outcome && Outcome->Taken;
}

TEST_F(PowerCuts, AFirstBootOnAnEmptyStoreRecoversFromEveryCut) {
  Sweep({"first boot on an empty store", DefaultMachine()});
}

TEST_F(PowerCuts, ABootWithADiskAddedRecoversFromEveryCut) {
  ASSERT_EQ(Boot().Last().Outcome, BootOutcome::OsHandoff);
  Sweep({"a disk added", WithSecondDisk()});
}

TEST_F(PowerCuts, ABootWithADiskRemovedRecoversFromEveryCut) {
  ASSERT_EQ(Boot(WithSecondDisk()).Last().Outcome, BootOutcome::OsHandoff);
  Sweep({"a disk removed", DefaultMachine()});
}

TEST_F(PowerCuts, AFirstBootWithInitialVariablesRecoversFromEveryCut) {
  MachineDescription Machine = DefaultMachine();
  Machine.InitialVariables = {
      {u"Boot0001", GlobalGuid, 7,
       OsLoadOption(u"Debian GNU/Linux", EspFilePath(u"\\EFI\\debian\\grubx64.efi"))},
      {u"BootOrder", GlobalGuid, 7, {1, 0}},
      {u"Timeout", GlobalGuid, 7, {2, 0}},
  };
  Sweep({"first boot with initial variables", Machine});
}

TEST_F(PowerCuts, ABootNextBootRecoversFromEveryCut) {
  ASSERT_EQ(Boot().Last().Outcome, BootOutcome::OsHandoff);
  Write(u"Boot0007", OsLoadOption(u"Debian GRUB", EspFilePath(u"\\EFI\\debian\\grubx64.efi")));
  std::vector<std::uint16_t> Order = BootOrder();
  Order.push_back(7);
  WriteBootOrder(Order);
  Write(u"BootNext", {7, 0});
  Sweep({"a BootNext boot", DefaultMachine()});
}

// The deletions of one boot share their directory syncs: a cut among them
// may bring any back, and the next boot deletes them again.
TEST_F(PowerCuts, ABootThatDeletesManyLostOptionsRecoversFromEveryCut) {
  ASSERT_EQ(Boot(WithSecondDisk()).Last().Outcome, BootOutcome::OsHandoff);
  {
    // Options an OS made for loaders on the second disk, which goes.
    VariableStore Store(Nvram);
    std::vector<std::uint16_t> Order = BootOrder();
    std::vector<std::uint8_t> Ubuntu;
    for (std::uint16_t Number : Order) {
      char Name[16];
      std::snprintf(Name, sizeof Name, "Boot%04X", Number);
      std::optional<Variable> Option = Store.Find(std::u16string(Name, Name + 8), GlobalGuid);
      const std::u16string_view Text(reinterpret_cast<const char16_t *>(Option->Data.data() + 6),
                                     (Option->Data.size() - 6) / 2);
      if (Text.starts_with(u"ubuntu")) {
        const std::size_t PathAt = 6 + 2 * (Text.find(u'\0') + 1);
        const std::size_t PathLength = Option->Data[4] | Option->Data[5] << 8;
        Ubuntu.assign(Option->Data.begin() + PathAt, Option->Data.begin() + PathAt + PathLength);
      }
    }
    ASSERT_FALSE(Ubuntu.empty()) << "no option for the second disk's loader";
    for (std::uint16_t Number = 0x100; Number < 0x110; Number++) {
      Write(u"Boot0" + std::u16string(1, u"0123456789ABCDEF"[Number >> 8 & 15]) +
                std::u16string(1, u"0123456789ABCDEF"[Number >> 4 & 15]) +
                std::u16string(1, u"0123456789ABCDEF"[Number & 15]),
            OsLoadOption(u"Old OS " + std::u16string(1, u'A' + (Number & 15)), Ubuntu));
      Order.push_back(Number);
    }
    WriteBootOrder(Order);
  }
  Sweep({"a boot that deletes many lost options", DefaultMachine()});
  EXPECT_GE(ReferenceRun->Events.Find(TraceKind::VariableDelete).size(), 17u)
      << "the boot did not delete the lost options";
}

// What the checker calls a torn fast-boot record, and a sound one it accepts.
TEST(FastBootRecordChecks, ATornRecordIsReportedAndASoundOneIsNot) {
  constexpr EFI_GUID FastBootGuid = FAST_BOOT_VARIABLE_GUID;
  using Bytes = std::vector<std::uint8_t>;
  Bytes Uefi(38, 0);
  Uefi[2] = 0x01;
  const Bytes Legacy(38, 0);
  const Bytes Path = {0x04, 0x04, 8, 0, 'A', 0, 0, 0, 0x7F, 0xFF, 4, 0};
  Bytes WithOptions = Path;
  WithOptions.insert(WithOptions.end(), {2, 0, 0, 0, 0xAB, 0xCD});
  struct Case {
    const char *What;
    std::optional<Bytes> LastBoot, Option, Serial;
    std::vector<std::string> Expected;
  };
  const std::vector<Case> Cases = {
      {"a sound UEFI record", Uefi, WithOptions, std::nullopt, {}},
      {"a sound legacy record", Legacy, Path, Bytes(20, 'S'), {}},
      {"an option without its record", std::nullopt, WithOptions, std::nullopt, {}},
      {"a record without its option",
       Uefi,
       std::nullopt,
       std::nullopt,
       {"LastBoot is stored without its FastBootOption"}},
      {"a short record", Bytes(37, 0), Path, std::nullopt, {"LastBoot has 37 bytes, not 38"}},
      {"load options cut short",
       Uefi,
       Bytes(WithOptions.begin(), WithOptions.end() - 1),
       std::nullopt,
       {"FastBootOption's load-options length does not match its size"}},
      {"a UEFI option without its length",
       Uefi,
       Path,
       std::nullopt,
       {"FastBootOption's load-options length does not match its size"}},
      {"a legacy path with bytes after it",
       Legacy,
       WithOptions,
       std::nullopt,
       {"FastBootOption of a legacy disk has bytes after its path"}},
      {"a path that never ends",
       Uefi,
       Bytes(Path.begin(), Path.begin() + 8),
       std::nullopt,
       {"FastBootOption holds no well-formed device path"}},
      {"a short serial",
       std::nullopt,
       std::nullopt,
       Bytes(19, 'S'),
       {"FastBootHddSerial has 19 bytes, not 20"}},
  };
  for (const Case &Each : Cases) {
    VariableStore Store;
    for (auto [Name, Value] :
         {std::pair{u"LastBoot", &Each.LastBoot}, std::pair{u"FastBootOption", &Each.Option},
          std::pair{u"FastBootHddSerial", &Each.Serial}}) {
      if (*Value) {
        Store.Put({Name, FastBootGuid, 7, **Value});
      }
    }
    EXPECT_EQ(hostdxe::testing::FastBootRecordViolations(Store), Each.Expected) << Each.What;
  }
}

// The full boot writes FastBootOption, then LastBoot; a cut between leaves an
// option without its record, which the next boot must not take as one.
TEST_F(PowerCuts, TheFullBootThatRecordsTheFastBootRecoversFromEveryCut) {
  Sweep({"the full boot that records the fast boot", FastBootDesktop()});
  EXPECT_FALSE(TookTheFastPath(*ReferenceRun));
  EXPECT_TRUE(VariableStore(Reference()).Find(u"LastBoot", FAST_BOOT_VARIABLE_GUID));
}

// A legacy disk's record is FastBootOption, FastBootHddSerial, then LastBoot.
TEST_F(PowerCuts, TheFullBootThatRecordsALegacyDiskRecoversFromEveryCut) {
  Sweep({"the full boot that records a legacy disk", LegacyFastBootMachine()});
  EXPECT_FALSE(TookTheFastPath(*ReferenceRun));
  EXPECT_TRUE(VariableStore(Reference()).Find(u"FastBootHddSerial", FAST_BOOT_VARIABLE_GUID));
}

TEST_F(PowerCuts, AFastBootThatUpdatesItsRecordRecoversFromEveryCut) {
  ASSERT_EQ(Boot(FastBootDesktop()).Last().Outcome, BootOutcome::OsHandoff);
  Sweep({"a fast boot", FastBootDesktop()});
  EXPECT_TRUE(TookTheFastPath(*ReferenceRun));
}

} // namespace
} // namespace hostdxe::machine
