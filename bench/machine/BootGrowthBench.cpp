// SPDX-License-Identifier: MIT
//
// How a whole boot grows with the machine. The default machine with 1, 4,
// 16 or 64 disks and 0, 16, 64 or 256 stored options is booted in this
// process with the drivers' shared modules, from the store its first
// (recording) boot left, on the full path (fast boot disabled: discovery,
// matching and saving run) and on the fast path (the record replayed).
//
// BM_FullBootGrid and BM_FastBootGrid time every cell of the grid. The
// sweeps along one axis, the other held at its largest value, let the
// library fit how each path grows with disks and with options (the _BigO
// and _RMS lines): o(1) when the boot costs the same whatever the count,
// N or lgN when it grows with it. The fit has no constant term: where a
// boot's fixed costs outweigh its growth it reads (1) or lgN with a large
// RMS, and the rows show the growth itself. The _BigO coefficient is in
// nanoseconds whatever the unit of the rows. Every cell
// reports the options its BootOrder lists ("listed"): the stored options
// and those the boot made for the machine's devices (the disks share one
// image, so its loader gets one option).
//
// The store is in memory and the trace keeps its milestones only, as the
// whole-boot fuzzer boots (bench/machine/InProcessBoot.h), so that the
// figures are the boot's own work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bench/machine/InProcessBoot.h"
#include "bench/machine/LargeMachine.h"
#include "host/core/variables/VariableStore.h"
#include "host/devices/platform/fastboot/FastBootOutcome.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"
#include "host/run/DriverModule.h"

namespace hostdxe::machine {
namespace {

const std::vector<std::int64_t> DiskCounts = {1, 4, 16, 64};
const std::vector<std::int64_t> OptionCounts = {0, 16, 64, 256};

enum class BootPath { Full, Fast };

// What a machine's recording boot left: the store both paths boot from,
// and how many options its BootOrder lists (the stored ones and those the
// boot made for the machine's devices).
struct Recording {
  NvramMemory Store;
  std::int64_t ListedOptions = 0;
};

// The machines' recordings, each made once and kept for the rest of the
// run.
class Recordings {
public:
  Recordings() = default;
  Recordings(const Recordings &) = delete;
  Recordings &operator=(const Recordings &) = delete;

  // The recording of the machine with Disks disks and Options stored
  // options; nullopt when its recording boot did not reach the OS hand-off.
  const std::optional<Recording> &For(unsigned Disks, unsigned Options) {
    auto [Entry, New] = Made.try_emplace({Disks, Options});
    if (New) {
      Entry->second = Record(Disks, Options);
    }
    return Entry->second;
  }

private:
  static std::optional<Recording> Record(unsigned Disks, unsigned Options) {
    constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
    Recording Made;
    const auto Store = std::make_shared<NvramMemory>();
    const MachineDescription Machine = LargeMachine(Disks, Options);
    {
      VariableStore Initial(Store);
      ApplyInitialVariables(Machine, Initial);
    }
    RunResult Result = RunBoots(InProcessBoot(Store, WithFastBoot(Machine, true)));
    if (Result.Boots.empty() || Result.Last().Outcome != BootOutcome::OsHandoff) {
      return std::nullopt;
    }
    std::optional<Variable> Order = VariableStore(Store).Find(u"BootOrder", GlobalGuid);
    Made.Store = *Store;
    Made.ListedOptions = Order ? static_cast<std::int64_t>(Order->Data.size() / 2) : 0;
    return Made;
  }

  std::map<std::pair<unsigned, unsigned>, std::optional<Recording>> Made;
};

Recordings &Recorded() {
  static Recordings All;
  return All;
}

// Boots the machine on Path from its recording, once per iteration; returns
// the options its BootOrder lists (0 when the recording failed).
std::int64_t BootFromRecord(benchmark::State &State, BootPath Path, unsigned Disks,
                            unsigned Options) {
  const std::optional<Recording> &Record = Recorded().For(Disks, Options);
  if (!Record) {
    State.SkipWithError("the recording boot did not reach the OS hand-off");
    return 0;
  }
  const auto Nvram = std::make_shared<NvramMemory>();
  const RunnerOptions Boot =
      InProcessBoot(Nvram, WithFastBoot(LargeMachine(Disks, Options), Path == BootPath::Fast));
  for (auto _ : State) {
    State.PauseTiming();
    *Nvram = Record->Store;
    State.ResumeTiming();
    RunResult Result = RunBoots(Boot);
    if (Result.Boots.empty() || Result.Last().Outcome != BootOutcome::OsHandoff) {
      State.SkipWithError("the boot did not reach the OS hand-off");
      break;
    }
    std::optional<platform::FastBootOutcome> Outcome =
        platform::FastBootOutcomeOf(Result.Events, 1);
    if (!Outcome || Outcome->Taken != (Path == BootPath::Fast)) {
      State.SkipWithError(Path == BootPath::Fast ? "the fast boot was refused"
                                                 : "the full boot went fast");
      break;
    }
  }
  State.counters["listed"] = static_cast<double>(Record->ListedOptions);
  return Record->ListedOptions;
}

void Grid(benchmark::State &State, BootPath Path) {
  BootFromRecord(State, Path, static_cast<unsigned>(State.range(0)),
                 static_cast<unsigned>(State.range(1)));
}

void OverDisks(benchmark::State &State, BootPath Path) {
  BootFromRecord(State, Path, static_cast<unsigned>(State.range(0)),
                 static_cast<unsigned>(OptionCounts.back()));
  State.SetComplexityN(State.range(0));
}

// N is the options BootOrder lists: the machine's own options come on top
// of the stored ones, and none of the counts is 0.
void OverOptions(benchmark::State &State, BootPath Path) {
  State.SetComplexityN(BootFromRecord(State, Path, static_cast<unsigned>(DiskCounts.back()),
                                      static_cast<unsigned>(State.range(0))));
}

// Each cell runs for a short while only, so that the whole file runs in a
// few minutes.
constexpr double CellSeconds = 0.5;

void GridCells(benchmark::internal::Benchmark *Cells) {
  Cells->ArgsProduct({DiskCounts, OptionCounts})
      ->ArgNames({"disks", "options"})
      ->MinTime(CellSeconds)
      ->Unit(benchmark::kMillisecond);
}

void SweepCells(benchmark::internal::Benchmark *Cells, const std::vector<std::int64_t> &Counts,
                const char *Axis) {
  Cells->ArgsProduct({Counts})
      ->ArgNames({Axis})
      ->Complexity()
      ->MinTime(CellSeconds)
      ->Unit(benchmark::kMillisecond);
}

void DiskSweep(benchmark::internal::Benchmark *Cells) {
  SweepCells(Cells, DiskCounts, "disks");
}
void OptionSweep(benchmark::internal::Benchmark *Cells) {
  SweepCells(Cells, OptionCounts, "options");
}

void BM_FullBootGrid(benchmark::State &State) {
  Grid(State, BootPath::Full);
}
BENCHMARK(BM_FullBootGrid)->Apply(GridCells);
void BM_FastBootGrid(benchmark::State &State) {
  Grid(State, BootPath::Fast);
}
BENCHMARK(BM_FastBootGrid)->Apply(GridCells);
void BM_FullBootOverDisks(benchmark::State &State) {
  OverDisks(State, BootPath::Full);
}
BENCHMARK(BM_FullBootOverDisks)->Apply(DiskSweep);
void BM_FastBootOverDisks(benchmark::State &State) {
  OverDisks(State, BootPath::Fast);
}
BENCHMARK(BM_FastBootOverDisks)->Apply(DiskSweep);
void BM_FullBootOverOptions(benchmark::State &State) {
  OverOptions(State, BootPath::Full);
}
BENCHMARK(BM_FullBootOverOptions)->Apply(OptionSweep);
void BM_FastBootOverOptions(benchmark::State &State) {
  OverOptions(State, BootPath::Fast);
}
BENCHMARK(BM_FastBootOverOptions)->Apply(OptionSweep);

} // namespace
} // namespace hostdxe::machine
