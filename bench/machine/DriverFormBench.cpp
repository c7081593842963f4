// SPDX-License-Identifier: MIT
//
// One whole boot of the default machine with the drivers' PE images (run
// natively, their hardware access trapped into the bus) against the same
// boot with their shared modules. The ratio of the two is the cost of the
// traps and of mapping the images.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "host/machine/DefaultMachine.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"
#include "host/run/DriverModule.h"

namespace hostdxe::machine {
namespace {

void BM_DefaultMachineBootByDriverForm(benchmark::State &State) {
  const DriverForm Form = State.range(0) != 0 ? DriverForm::Image : DriverForm::Module;
  State.SetLabel(Form == DriverForm::Image ? "PE images" : "shared modules");
  const std::filesystem::path Nvram = std::filesystem::temp_directory_path() /
                                      ("hostdxe-bench-forms-" + std::to_string(::getpid()));
  RunnerOptions Options;
  Options.NvramDirectory = Nvram;
  Options.Drivers = {BuiltDriverModule("ImageVerify", Form), BuiltDriverModule("BootSelect", Form)};
  Options.Machine =
      SimulatedMachineFactory(std::make_shared<const MachineDescription>(DefaultMachine()));
  Options.MaximumBoots = 1;
  for (auto _ : State) {
    State.PauseTiming();
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
    State.ResumeTiming();
    RunResult Result = RunBoots(Options);
    if (Result.Boots.empty() || Result.Last().Outcome != BootOutcome::OsHandoff) {
      State.SkipWithError("the boot did not reach the OS hand-off");
      break;
    }
  }
  std::filesystem::remove_all(Nvram);
}
BENCHMARK(BM_DefaultMachineBootByDriverForm)
    ->ArgName("image")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace hostdxe::machine
