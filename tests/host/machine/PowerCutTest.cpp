// SPDX-License-Identifier: MIT
//
// Power cuts at every non-volatile write of the boots that change the store
// most: for each scenario the store is brought to its state before the boot,
// booted once without a cut (the reference), then once for every cut point:
// right after each non-volatile write, and in the middle of each file update
// (half the temporary file written, and all of it before the rename). The
// run that follows the cut must leave a store that keeps the invariants,
// loses no option the reference keeps, and boots the same OS loader.
//
// HOSTDXE_POWER_CUTS=all cuts inside every file update; by default the
// suite cuts inside every third one (and after every write), which keeps it
// quick. scripts/power-cuts runs the whole sweep.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/VariableStore.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"
#include "tests/host/machine/SecureBootDisks.h"
#include "tests/host/machine/StoredBootOptions.h"
#include "tests/support/StoreInvariants.h"

namespace hostdxe::machine {
namespace {

using hostdxe::testing::LostBootOptions;
using hostdxe::testing::StoreInvariantViolations;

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

struct CutPoint {
  unsigned Boot;
  std::uint64_t Write;
  std::optional<StoreWritePhase> Inside;
};

std::string Describe(const CutPoint &Point) {
  std::string Text = "boot " + std::to_string(Point.Boot) + ", ";
  if (!Point.Inside) {
    return Text + "after write " + std::to_string(Point.Write);
  }
  return Text + "inside write " + std::to_string(Point.Write) +
         (*Point.Inside == StoreWritePhase::TemporaryPartlyWritten ? " (half written)"
                                                                   : " (before the rename)");
}

class PowerCuts : public StoredOptionsTest {
protected:
  void TearDown() override {
    for (const std::filesystem::path &Directory : {Reference(), Work()}) {
      std::filesystem::remove_all(Directory);
    }
    StoredOptionsTest::TearDown();
  }

  std::filesystem::path Reference() const { return Nvram.string() + "-reference"; }
  std::filesystem::path Work() const { return Nvram.string() + "-cut"; }

  std::string Consumed; // the loader booted once BootNext is gone

  RunResult Run(const std::filesystem::path &Store, const MachineDescription &Machine,
                std::optional<PowerCutPlan> Cut = std::nullopt, unsigned Boots = 8) {
    RunnerOptions Plan = Options(Machine, Boots);
    Plan.NvramDirectory = Store;
    Plan.PowerCut = Cut;
    // A cut store is thrown away after the check: the files need no fsync.
    Plan.Durability = StoreDurability::NoSync;
    return RunBoots(Plan);
  }

  std::string LoaderWithoutBootNext(const MachineDescription &Machine) {
    if (Consumed.empty()) {
      const std::filesystem::path Store = Nvram.string() + "-consumed";
      CopyStore(Nvram, Store);
      VariableStore(Store).Erase(u"BootNext", GlobalGuid);
      Consumed = LoaderOf(Run(Store, Machine));
      std::filesystem::remove_all(Store);
    }
    return Consumed;
  }

  static std::string LoaderOf(const RunResult &Result) {
    if (Result.Last().Outcome != BootOutcome::OsHandoff) {
      return "no OS loader (the run ended " + std::string(BootOutcomeName(Result.Last().Outcome)) +
             ")";
    }
    return Result.Events.Find(TraceKind::OsHandoff).back()["sha256"];
  }

  static void CopyStore(const std::filesystem::path &From, const std::filesystem::path &To) {
    std::filesystem::remove_all(To);
    std::filesystem::copy(From, To, std::filesystem::copy_options::recursive);
  }

  // Whether the next boot after the cut came back to the reference; what
  // went wrong otherwise. Empty when the cut point was never reached.
  std::optional<std::string> CutAndRecover(const MachineDescription &Machine, const CutPoint &Point,
                                           const std::string &ReferenceLoader) {
    CopyStore(Nvram, Work());
    RunResult Cut =
        Run(Work(), Machine, PowerCutPlan{Point.Boot, Point.Write, Point.Inside}, Point.Boot);
    if (Cut.Last().Outcome != BootOutcome::PowerCut) {
      return std::nullopt;
    }
    // BootNext is deleted before its option is tried, so that an option
    // that hangs is not tried again forever: a cut after that consumes it,
    // and the machine boots as it would without it.
    std::string Expected = ReferenceLoader;
    if (VariableStore(Nvram).Find(u"BootNext", GlobalGuid) &&
        !VariableStore(Work()).Find(u"BootNext", GlobalGuid)) {
      Expected = LoaderWithoutBootNext(Machine);
    }
    RunResult Result = Run(Work(), Machine);
    std::string Problems;
    if (std::string Loader = LoaderOf(Result); Loader != Expected) {
      Problems += " boots " + Loader + " instead of " + Expected + ";";
    }
    for (const std::string &Violation : StoreInvariantViolations(Work())) {
      Problems += " " + Violation + ";";
    }
    VariableStore Had(Reference());
    VariableStore Has(Work());
    for (const std::string &Lost : LostBootOptions(Had, Has)) {
      Problems += " " + Lost + ";";
    }
    return Problems;
  }

  // Prepare has brought Nvram to the store before the boot that is cut.
  void Sweep(const std::string &Scenario, const MachineDescription &Machine) {
    CopyStore(Nvram, Reference());
    RunResult Uncut = Run(Reference(), Machine);
    const std::string ReferenceLoader = LoaderOf(Uncut);
    ASSERT_EQ(Uncut.Last().Outcome, BootOutcome::OsHandoff) << ReferenceLoader;
    ASSERT_EQ(StoreInvariantViolations(Reference()), std::vector<std::string>{})
        << "the uncut run already breaks the invariants";

    const bool Every = std::getenv("HOSTDXE_POWER_CUTS") != nullptr &&
                       std::string(std::getenv("HOSTDXE_POWER_CUTS")) == "all";
    unsigned Cuts = 0;
    std::vector<std::string> Failures;
    auto Try = [&](const CutPoint &Point) {
      std::optional<std::string> Problems = CutAndRecover(Machine, Point, ReferenceLoader);
      if (!Problems) {
        return false;
      }
      Cuts++;
      if (!Problems->empty()) {
        Failures.push_back(Describe(Point) + ":" + *Problems);
      }
      return true;
    };
    for (unsigned Boot = 1; Boot <= Uncut.Boots.size(); Boot++) {
      for (std::uint64_t Write = 1; Try({Boot, Write, std::nullopt}); Write++) {
        if (Every || Write % 3 == 1) {
          Try({Boot, Write, StoreWritePhase::TemporaryPartlyWritten});
          Try({Boot, Write, StoreWritePhase::TemporaryWritten});
        }
      }
    }
    std::printf("power cuts, %s: %zu/%u recovered\n", Scenario.c_str(), Cuts - Failures.size(),
                Cuts);
    EXPECT_GT(Cuts, 0u);
    std::string Report;
    for (const std::string &Failure : Failures) {
      Report += Failure + "\n";
    }
    EXPECT_TRUE(Failures.empty()) << Report;
  }
};

TEST_F(PowerCuts, AFirstBootOnAnEmptyStoreRecoversFromEveryCut) {
  Sweep("first boot on an empty store", DefaultMachine());
}

TEST_F(PowerCuts, ABootWithADiskAddedRecoversFromEveryCut) {
  ASSERT_EQ(Boot().Last().Outcome, BootOutcome::OsHandoff);
  Sweep("a disk added", WithSecondDisk());
}

TEST_F(PowerCuts, ABootWithADiskRemovedRecoversFromEveryCut) {
  ASSERT_EQ(Boot(WithSecondDisk()).Last().Outcome, BootOutcome::OsHandoff);
  Sweep("a disk removed", DefaultMachine());
}

TEST_F(PowerCuts, AFirstBootWithInitialVariablesRecoversFromEveryCut) {
  MachineDescription Machine = DefaultMachine();
  Machine.InitialVariables = {
      {u"Boot0001", GlobalGuid, 7,
       OsLoadOption(u"Debian GNU/Linux", EspFilePath(u"\\EFI\\debian\\grubx64.efi"))},
      {u"BootOrder", GlobalGuid, 7, {1, 0}},
      {u"Timeout", GlobalGuid, 7, {2, 0}},
  };
  Sweep("first boot with initial variables", Machine);
}

TEST_F(PowerCuts, ABootNextBootRecoversFromEveryCut) {
  ASSERT_EQ(Boot().Last().Outcome, BootOutcome::OsHandoff);
  Write(u"Boot0007", OsLoadOption(u"Debian GRUB", EspFilePath(u"\\EFI\\debian\\grubx64.efi")));
  std::vector<std::uint16_t> Order = BootOrder();
  Order.push_back(7);
  WriteBootOrder(Order);
  Write(u"BootNext", {7, 0});
  Sweep("a BootNext boot", DefaultMachine());
}

} // namespace
} // namespace hostdxe::machine
