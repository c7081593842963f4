// SPDX-License-Identifier: MIT
//
// Boots the built-in default machine, both drivers included, in this process
// from a store the input describes (StoreEncoding.h), and checks that the
// store the boots leave keeps the invariants (tests/support/StoreInvariants.h)
// and that the host never failed to run a boot. Up to three boots, so that a
// reset the drivers ask for is followed. Most mutations are made on the
// store the input encodes (StoreMutations.h), the rest on its bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "host/machine/DefaultMachine.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"
#include "host/run/DriverModule.h"
#include "tests/fuzz/machine/StoreEncoding.h"
#include "tests/fuzz/machine/StoreMutations.h"
#include "tests/support/StoreInvariants.h"

namespace {

using namespace hostdxe;

// A fuzzing service runs the fuzzer from its output folder, far from the
// build: its build script puts the driver modules in drivers/ beside it.
std::optional<std::filesystem::path> DriverBesideTheFuzzer(const std::string &Name) {
  std::error_code Error;
  std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Error);
  if (Error) {
    return std::nullopt;
  }
  std::filesystem::path Beside = Self.parent_path() / "drivers" / Name;
  return std::filesystem::exists(Beside, Error) ? std::optional(Beside) : std::nullopt;
}

class WholeBoot {
public:
  WholeBoot() {
    // The store lives in memory: it is rewritten for every input.
    Options.NvramInMemory = std::make_shared<NvramMemory>();
    Options.TraceLevel = TraceDetail::Milestones;
    for (const std::filesystem::path &Module : ProductDriverModules()) {
      Options.Drivers.push_back(
          DriverBesideTheFuzzer(Module.stem().string() + ".so")
              .value_or(Module.parent_path() / (Module.stem().string() + ".so")));
      // Loaded before the first input: their coverage counters are then
      // known from the start, and the modules stay loaded for the run.
      DriverModule Preload(Options.Drivers.back());
    }
    Options.Machine = machine::SimulatedMachineFactory(
        std::make_shared<const machine::MachineDescription>(machine::DefaultMachine()));
    Options.Mode = Isolation::InProcess;
    Options.MaximumBoots = 3;
    Options.Durability = StoreDurability::NoSync;
  }
  void Run(std::span<const std::uint8_t> Input) {
    *Options.NvramInMemory = {};
    std::set<std::string> Forged;
    {
      VariableStore Store(Options.NvramInMemory);
      for (Variable &Value : fuzz::DecodeStore(Input)) {
        if (Value.Name.empty()) {
          continue;
        }
        try {
          Store.Put(std::move(Value));
        } catch (const std::runtime_error &) {
          // A variable the store refuses (a name that is no file name, a full
          // store) is not part of the machine.
        }
      }
      // Two firmware-marked options of the input that end up with the same
      // paths are the input's doing, not the drivers': they may keep both.
      // The drivers read Boot#### under either case of its digits.
      for (const Variable &Value : Store.List()) {
        std::optional<std::uint16_t> Number =
            testing::OptionNumber(Value.Name, testing::NameCase::Either);
        std::optional<testing::StoredLoadOption> Option =
            testing::ParseStoredLoadOption(Value.Data);
        if (Number && Option && Option->MadeByFirmware) {
          Forged.insert(testing::OptionName(*Number));
        }
      }
    }
    RunResult Result = RunBoots(Options);
    for (const BootSummary &Boot : Result.Boots) {
      if (Boot.Outcome == BootOutcome::Failed || Boot.Outcome == BootOutcome::Crashed) {
        std::fprintf(stderr, "boot %u: %s: %s\n", Boot.Number,
                     std::string(BootOutcomeName(Boot.Outcome)).c_str(), Boot.Detail.c_str());
        std::abort();
      }
    }
    std::vector<std::string> Violations = testing::StoreInvariantViolations(Options.NvramInMemory);
    std::erase_if(Violations, [&Forged](const std::string &Violation) {
      const std::string Repeats = " made by the firmware repeats ";
      const std::size_t At = Violation.find(Repeats);
      return At != std::string::npos && Forged.contains(Violation.substr(0, At)) &&
             Forged.contains(Violation.substr(At + Repeats.size()));
    });
    if (!Violations.empty()) {
      for (const std::string &Violation : Violations) {
        std::fprintf(stderr, "store invariant broken: %s\n", Violation.c_str());
      }
      std::abort();
    }
    // libFuzzer ends without running static destructors, so a sound store
    // is removed here; one that broke an invariant stays for a look.
    std::filesystem::remove_all(Options.NvramDirectory);
  }

private:
  RunnerOptions Options;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  static WholeBoot Boot;
  Boot.Run({Data, Size});
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *Data, size_t Size, size_t MaxSize,
                                          unsigned int Seed) {
  return hostdxe::fuzz::MutateWith(hostdxe::fuzz::MutateStore, Data, Size, MaxSize, Seed);
}
