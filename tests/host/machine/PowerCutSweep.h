// SPDX-License-Identifier: MIT
//
// Power cuts at every write of the boots of a scenario: the store is brought
// to its state before the boots, booted once without a cut (the reference),
// then once for every cut point: right after each non-volatile write, in the
// middle of each file update (half the temporary file written, and all of it
// before the rename), and, for a scenario that updates the flash, right
// after each erase and program of the flash chip. The run that follows the
// cut must leave a store that keeps the invariants, loses no option the
// reference keeps, passes the scenario's own check, and boots the same OS
// loader. A cut right after a deletion whose directory sync is still
// shared with the deletions after it is also tried with every such deletion
// undone, as a power cut may leave them.
//
// HOSTDXE_POWER_CUTS=all cuts inside every file update; by default the
// sweep cuts inside every third one (and after every write), which keeps the
// suite quick. scripts/power-cuts runs the whole sweep.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/core/variables/VariableFile.h"
#include "host/core/variables/VariableStore.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"
#include "tests/host/machine/SecureBootDisks.h"
#include "tests/host/machine/StoredBootOptions.h"
#include "tests/support/StoreInvariants.h"

namespace hostdxe::machine {

struct CutPoint {
  unsigned Boot;
  std::uint64_t Write;
  std::optional<StoreWritePhase> Inside;
  PowerCutTarget Target = PowerCutTarget::Variables;
  // Deletions in a row share one directory sync: a cut before it may bring
  // them back. Undo them all (the worst case) after the cut.
  bool UndoUnsyncedRemovals = false;
};

inline std::string Describe(const CutPoint &Point) {
  std::string Text = "boot " + std::to_string(Point.Boot) + ", ";
  if (Point.Target == PowerCutTarget::Flash) {
    return Text + "after flash write " + std::to_string(Point.Write);
  }
  if (!Point.Inside) {
    return Text + "after write " + std::to_string(Point.Write) +
           (Point.UndoUnsyncedRemovals ? " (the deletions not yet synced undone)" : "");
  }
  return Text + "inside write " + std::to_string(Point.Write) +
         (*Point.Inside == StoreWritePhase::TemporaryPartlyWritten ? " (half written)"
                                                                   : " (before the rename)");
}

// One machine and what its boots must get right after a cut.
struct CutScenario {
  std::string Name;
  MachineDescription Machine;
  // Run on each boot's machine before the drivers start.
  std::function<void(SimulatedMachine &)> Prepare = {};
  // What else the store the recovered run leaves must hold, one line per
  // problem; given the reference run's store and the recovered one.
  std::function<std::vector<std::string>(const std::filesystem::path &Reference,
                                         const std::filesystem::path &Recovered)>
      Check = {};
  // Also cut after every erase and program of the machine's flash chip.
  bool CutFlashWrites = false;
};

class PowerCuts : public StoredOptionsTest {
protected:
  void TearDown() override {
    for (const std::filesystem::path &Directory : {Reference(), Work(), Before()}) {
      std::filesystem::remove_all(Directory);
      std::filesystem::remove(FlashOf(Directory));
    }
    std::filesystem::remove(FlashOf(Nvram));
    StoredOptionsTest::TearDown();
  }

  std::filesystem::path Reference() const { return Nvram.string() + "-reference"; }
  std::filesystem::path Work() const { return Nvram.string() + "-cut"; }
  // The store before the boot being cut.
  std::filesystem::path Before() const { return Nvram.string() + "-before"; }
  // A machine with a flash image file keeps it beside its store: the chip's
  // contents survive a power cut as the store does.
  static std::filesystem::path FlashOf(const std::filesystem::path &Store) {
    return Store.string() + ".flash";
  }

  RunResult Run(const std::filesystem::path &Store, const CutScenario &Scenario,
                std::optional<PowerCutPlan> Cut = std::nullopt, unsigned Boots = 8) {
    MachineDescription Machine = Scenario.Machine;
    if (Machine.SpiFlash && Machine.SpiFlash->ImageFile) {
      Machine.SpiFlash->ImageFile = FlashOf(Store);
    }
    RunnerOptions Plan = Options(Machine, Boots, Scenario.Prepare);
    Plan.NvramDirectory = Store;
    Plan.PowerCut = Cut;
    // A cut store is thrown away after the check: the files need no fsync.
    Plan.Durability = StoreDurability::NoSync;
    return RunBoots(Plan);
  }

  std::string LoaderWithoutBootNext(const CutScenario &Scenario) {
    if (Consumed.empty()) {
      const std::filesystem::path Store = Nvram.string() + "-consumed";
      CopyStore(Nvram, Store);
      VariableStore(Store).Erase(u"BootNext", GlobalGuid);
      Consumed = LoaderOf(Run(Store, Scenario));
      std::filesystem::remove_all(Store);
      std::filesystem::remove(FlashOf(Store));
    }
    return Consumed;
  }

  // The loader's digest; for a legacy boot, the BBS entry that boots first.
  static std::string LoaderOf(const RunResult &Result) {
    if (Result.Last().Outcome != BootOutcome::OsHandoff) {
      return "no OS loader (the run ended " + std::string(BootOutcomeName(Result.Last().Outcome)) +
             ")";
    }
    const TraceRecord Handoff = Result.Events.Find(TraceKind::OsHandoff).back();
    if (!Handoff.Data.contains("bbs-priorities")) {
      return Handoff["sha256"];
    }
    const nlohmann::json &Priorities = Handoff["bbs-priorities"];
    const auto First = std::min_element(Priorities.begin(), Priorities.end());
    return "the legacy boot of BBS entry " +
           std::to_string(First == Priorities.end() ? -1 : First - Priorities.begin());
  }

  static void CopyStore(const std::filesystem::path &From, const std::filesystem::path &To) {
    std::filesystem::remove_all(To);
    std::filesystem::copy(From, To, std::filesystem::copy_options::recursive);
    if (std::filesystem::exists(FlashOf(From))) {
      std::filesystem::copy_file(FlashOf(From), FlashOf(To),
                                 std::filesystem::copy_options::overwrite_existing);
    } else {
      std::filesystem::remove(FlashOf(To));
    }
  }

  // Whether the next boot after the cut came back to the reference; what
  // went wrong otherwise. Empty when the cut point was never reached. The
  // boots before the cut one start from Start, which holds the store before
  // boot FirstBoot of the uncut run.
  // With Unsynced, also says whether the cut left deletions unsynced.
  std::optional<std::string> CutAndRecover(const CutScenario &Scenario, const CutPoint &Point,
                                           const std::string &ReferenceLoader,
                                           const std::filesystem::path &Start, unsigned FirstBoot,
                                           bool *Unsynced = nullptr) {
    CopyStore(Start, Work());
    const unsigned Boot = Point.Boot - FirstBoot + 1;
    RunResult Cut =
        Run(Work(), Scenario, PowerCutPlan{Boot, Point.Write, Point.Inside, Point.Target}, Boot);
    if (Cut.Last().Outcome != BootOutcome::PowerCut) {
      return std::nullopt;
    }
    const std::vector<TraceRecord> Cuts = Cut.Events.Find(TraceKind::PowerCut);
    if (Unsynced != nullptr) {
      *Unsynced = !Cuts.empty() && Cuts.back()["unsynced_removals"].is_array();
    }
    if (Point.UndoUnsyncedRemovals) {
      std::optional<std::string> Undone = UndoUnsyncedRemovals(Cut, Start);
      if (!Undone || !Undone->empty()) {
        return Undone;
      }
    }
    // BootNext is deleted before its option is tried, so that an option
    // that hangs is not tried again forever: a cut after that consumes it,
    // and the machine boots as it would without it.
    std::string Expected = ReferenceLoader;
    if (VariableStore(Nvram).Find(u"BootNext", GlobalGuid) &&
        !VariableStore(Work()).Find(u"BootNext", GlobalGuid)) {
      Expected = LoaderWithoutBootNext(Scenario);
    }
    RunResult Result = Run(Work(), Scenario);
    std::string Problems;
    if (std::string Loader = LoaderOf(Result); Loader != Expected) {
      Problems += " boots " + Loader + " instead of " + Expected + ";";
    }
    std::vector<std::string> Broken = hostdxe::testing::StoreInvariantViolations(Work());
    VariableStore Had(Reference());
    VariableStore Has(Work());
    for (std::vector<std::string> More :
         {hostdxe::testing::FastBootRecordViolations(Has),
          hostdxe::testing::LostBootOptions(Had, Has),
          Scenario.Check ? Scenario.Check(Reference(), Work()) : std::vector<std::string>{}}) {
      Broken.insert(Broken.end(), More.begin(), More.end());
    }
    for (const std::string &Each : Broken) {
      Problems += " " + Each + ";";
    }
    return Problems;
  }

  // Puts back into Work() the files the cut run had removed without a sync
  // yet, as they were: last written in that run, or as Start held them.
  // Nullopt when there were none; what could not be put back otherwise.
  std::optional<std::string> UndoUnsyncedRemovals(const RunResult &Cut,
                                                  const std::filesystem::path &Start) {
    const std::vector<TraceRecord> Cuts = Cut.Events.Find(TraceKind::PowerCut);
    if (Cuts.empty() || !Cuts.back()["unsynced_removals"].is_array()) {
      return std::nullopt;
    }
    std::string Problems;
    for (const auto &Removed : Cuts.back()["unsynced_removals"]) {
      const std::string File = Removed.get<std::string>();
      std::vector<std::uint8_t> Content;
      for (const TraceRecord &Set : Cut.Events.Find(TraceKind::VariableSet)) {
        if (Set["name"].get<std::string>() + "-" + Set["guid"].get<std::string>() == File &&
            Set["data"].is_string()) {
          Content = VariableFileContent(Set["attributes"].get<std::uint32_t>(),
                                        ParseHex(Set["data"].get<std::string>()));
        }
      }
      if (Content.empty() && std::filesystem::exists(Start / File)) {
        Content = ReadBytes(Start / File);
      }
      if (Content.empty()) {
        Problems += " cannot put back " + File + ";";
        continue;
      }
      std::ofstream(Work() / File, std::ios::binary)
          .write(reinterpret_cast<const char *>(Content.data()),
                 static_cast<std::streamsize>(Content.size()));
    }
    return Problems;
  }

  static std::vector<std::uint8_t> ParseHex(const std::string &Hex) {
    std::vector<std::uint8_t> Bytes;
    for (std::size_t At = 0; At + 1 < Hex.size(); At += 2) {
      Bytes.push_back(static_cast<std::uint8_t>(std::stoul(Hex.substr(At, 2), nullptr, 16)));
    }
    return Bytes;
  }

  // Nvram holds the store before the scenario's boots.
  void Sweep(const CutScenario &Scenario) {
    CopyStore(Nvram, Reference());
    const RunResult &Uncut = ReferenceRun.emplace(Run(Reference(), Scenario));
    const std::string ReferenceLoader = LoaderOf(Uncut);
    ASSERT_EQ(Uncut.Last().Outcome, BootOutcome::OsHandoff) << ReferenceLoader;
    ASSERT_EQ(hostdxe::testing::StoreInvariantViolations(Reference()), std::vector<std::string>{})
        << "the uncut run already breaks the invariants";

    const bool Every = std::getenv("HOSTDXE_POWER_CUTS") != nullptr &&
                       std::string(std::getenv("HOSTDXE_POWER_CUTS")) == "all";
    unsigned Cuts = 0;
    std::vector<std::string> Failures;
    // The store before each boot of the uncut run, so that a cut in a late
    // boot need not boot the earlier ones again. Boot modes given per boot
    // go by the boot's number: such a machine boots from the start each time.
    const bool FromEachBoot = Scenario.Machine.BootModes.empty();
    CopyStore(Nvram, Before());
    unsigned FirstBoot = 1;
    bool Unsynced = false;
    auto Try = [&](const CutPoint &Point) {
      std::optional<std::string> Problems =
          CutAndRecover(Scenario, Point, ReferenceLoader, Before(), FirstBoot, &Unsynced);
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
      if (Boot > 1 && FromEachBoot) {
        Run(Before(), Scenario, std::nullopt, 1);
        FirstBoot = Boot;
      }
      for (std::uint64_t Write = 1; Try({Boot, Write, std::nullopt}); Write++) {
        if (Unsynced) {
          Try({Boot, Write, std::nullopt, PowerCutTarget::Variables, true});
        }
        if (Every || Write % 3 == 1) {
          Try({Boot, Write, StoreWritePhase::TemporaryPartlyWritten});
          Try({Boot, Write, StoreWritePhase::TemporaryWritten});
        }
      }
      for (std::uint64_t Write = 1;
           Scenario.CutFlashWrites && Try({Boot, Write, std::nullopt, PowerCutTarget::Flash});
           Write++) {
      }
    }
    std::printf("power cuts, %s: %zu/%u recovered\n", Scenario.Name.c_str(), Cuts - Failures.size(),
                Cuts);
    EXPECT_GT(Cuts, 0u);
    std::string Report;
    for (const std::string &Failure : Failures) {
      Report += Failure + "\n";
    }
    EXPECT_TRUE(Failures.empty()) << Report;
  }

  std::string Consumed;                  // the loader booted once BootNext is gone
  std::optional<RunResult> ReferenceRun; // the uncut run of the last sweep
};

} // namespace hostdxe::machine
