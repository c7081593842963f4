// SPDX-License-Identifier: MIT
//
// One whole simulated boot, from a fresh store to the OS hand-off: the
// built-in default machine, and a machine with 64 disks (two SATA
// controllers with 32 drives each) and 256 stored boot options; and the same
// two machines' fast boots against their full boots.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

#include "bench/machine/InProcessBoot.h"
#include "bench/machine/LargeMachine.h"
#include "host/devices/platform/fastboot/FastBootOutcome.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"
#include "host/run/DriverModule.h"

namespace hostdxe::machine {
namespace {

constexpr unsigned LargeDiskCount = 64;
constexpr unsigned StoredOptionCount = 256;

void BootOnce(benchmark::State &State, const std::shared_ptr<const MachineDescription> &Machine,
              Isolation Mode = Isolation::ChildProcess) {
  // The in-process boot is measured as the whole-boot fuzzer runs it: the
  // store in memory.
  const bool InProcess = Mode == Isolation::InProcess;
  const std::filesystem::path Nvram =
      std::filesystem::temp_directory_path() / ("hostdxe-bench-" + std::to_string(::getpid()));
  RunnerOptions Options = InProcessBoot(std::make_shared<NvramMemory>(), *Machine);
  if (!InProcess) {
    // A whole boot as `hostdxe boot` runs it: a child, the store's files,
    // the full trace.
    Options.Mode = Isolation::ChildProcess;
    Options.NvramInMemory.reset();
    Options.NvramDirectory = Nvram;
    Options.TraceLevel = TraceDetail::Full;
  }
  for (auto _ : State) {
    State.PauseTiming();
    if (InProcess) {
      *Options.NvramInMemory = {};
      VariableStore Store(Options.NvramInMemory);
      ApplyInitialVariables(*Machine, Store);
    } else {
      std::filesystem::remove_all(Nvram);
      std::filesystem::create_directories(Nvram);
      VariableStore Store(Nvram);
      ApplyInitialVariables(*Machine, Store);
    }
    State.ResumeTiming();
    RunResult Result = RunBoots(Options);
    // A boot that never reached a loader measures something else.
    if (Result.Boots.empty() || Result.Last().Outcome != BootOutcome::OsHandoff) {
      State.SkipWithError("the boot did not reach the OS hand-off");
      break;
    }
  }
  if (!InProcess) {
    std::filesystem::remove_all(Nvram);
  }
}

void BM_DefaultMachineBoot(benchmark::State &State) {
  static const auto Machine = std::make_shared<const MachineDescription>(DefaultMachine());
  BootOnce(State, Machine);
}
BENCHMARK(BM_DefaultMachineBoot)->Unit(benchmark::kMillisecond);

// The boot the whole-boot fuzzer runs for every input: in this process,
// with the drivers' shared modules.
void BM_DefaultMachineBootInProcess(benchmark::State &State) {
  static const auto Machine = std::make_shared<const MachineDescription>(DefaultMachine());
  BootOnce(State, Machine, Isolation::InProcess);
  State.counters["boots/s"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DefaultMachineBootInProcess)->Unit(benchmark::kMillisecond);

void BM_SixtyFourDisksAndStoredOptionsBoot(benchmark::State &State) {
  static const auto Machine =
      std::make_shared<const MachineDescription>(LargeMachine(LargeDiskCount, StoredOptionCount));
  BootOnce(State, Machine);
}
BENCHMARK(BM_SixtyFourDisksAndStoredOptionsBoot)->Unit(benchmark::kMillisecond);

// A fast boot against a full boot of the same machine from the same store:
// the store is the one a first (recording) boot left; each iteration
// restores it, boots once with fast boot enabled and once with it disabled,
// and reports both times and their ratio (fast / full). A fast boot exists
// to skip discovery, so on the large machine the ratio should be well under
// a third.
void FastAgainstFull(benchmark::State &State, const MachineDescription &Base) {
  const auto Recorded = std::make_shared<NvramMemory>();
  const auto Nvram = std::make_shared<NvramMemory>();
  RunnerOptions Fast = InProcessBoot(Nvram, WithFastBoot(Base, true));
  RunnerOptions Full = InProcessBoot(Nvram, WithFastBoot(Base, false));
  RunnerOptions Record = InProcessBoot(Recorded, WithFastBoot(Base, true));
  {
    VariableStore Store(Recorded);
    ApplyInitialVariables(Base, Store);
  }
  RunBoots(Record);
  double FastSeconds = 0;
  double FullSeconds = 0;
  auto TimedBoot = [&](const RunnerOptions &Options, bool FastExpected) {
    *Nvram = *Recorded;
    auto Start = std::chrono::steady_clock::now();
    RunResult Result = RunBoots(Options);
    std::chrono::duration<double> Took = std::chrono::steady_clock::now() - Start;
    if (Result.Boots.empty() || Result.Last().Outcome != BootOutcome::OsHandoff) {
      State.SkipWithError("the boot did not reach the OS hand-off");
    }
    auto Outcome = platform::FastBootOutcomeOf(Result.Events, 1);
    if (!Outcome || Outcome->Taken != FastExpected) {
      State.SkipWithError(FastExpected ? "the fast boot was refused" : "the full boot went fast");
    }
    return Took.count();
  };
  for (auto _ : State) {
    double FastTook = TimedBoot(Fast, true);
    double FullTook = TimedBoot(Full, false);
    State.SetIterationTime(FastTook);
    FastSeconds += FastTook;
    FullSeconds += FullTook;
  }
  State.counters["fast_ms"] =
      benchmark::Counter(FastSeconds * 1000, benchmark::Counter::kAvgIterations);
  State.counters["full_ms"] =
      benchmark::Counter(FullSeconds * 1000, benchmark::Counter::kAvgIterations);
  State.counters["fast_over_full"] = FullSeconds > 0 ? FastSeconds / FullSeconds : 0;
}

void BM_DefaultMachineFastBoot(benchmark::State &State) {
  FastAgainstFull(State, DefaultMachine());
}
BENCHMARK(BM_DefaultMachineFastBoot)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SixtyFourDisksFastBoot(benchmark::State &State) {
  static const MachineDescription Machine = LargeMachine(LargeDiskCount, StoredOptionCount);
  FastAgainstFull(State, Machine);
}
BENCHMARK(BM_SixtyFourDisksFastBoot)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace hostdxe::machine
