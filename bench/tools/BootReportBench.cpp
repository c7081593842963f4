// SPDX-License-Identifier: MIT
//
// The boot report's story of a boot that deleted many options: N options
// kept and N deleted at the lost-option step, each cause judged against
// what the boot kept. The time grows with N, not with N squared (the
// _BigO line).
#include <benchmark/benchmark.h>

#include "common/ModuleGlobals.h"
#include "host/core/Platform.h"
#include "tests/tools/hostdxe/BootTraceFixture.h"
#include "tools/hostdxe/BootStory.h"

namespace {

using namespace hostdxe::tool::test;

std::u16string Wide(const std::string &Text) {
  return std::u16string(Text.begin(), Text.end());
}

hostdxe::tool::test::Bytes Option(int Number) {
  const std::string File = "\\EFI\\os" + std::to_string(Number) + "\\grubx64.efi";
  return LoadOption(Wide("os " + std::to_string(Number)),
                    ShortForm(static_cast<std::uint8_t>(Number), Wide(File)));
}

std::string Name(int Number) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "Boot%04X", Number);
  return Text;
}

void BM_StoryOfManyDeletions(benchmark::State &State) {
  hostdxe::Platform Host;
  InitializeModuleGlobals(nullptr, Host.SystemTable());
  const int Count = static_cast<int>(State.range(0));
  BootTrace Trace;
  Trace.Found(Order({}), {});
  nlohmann::json Options = nlohmann::json::object();
  for (int Number = 0; Number < 2 * Count; ++Number) {
    Options[Name(Number)] = hostdxe::TraceHex(Option(Number));
  }
  Trace.Records.back().Data["options"] = Options;
  Trace.Step(63);
  for (int Number = Count; Number < 2 * Count; ++Number) {
    Trace.Delete(Name(Number));
  }
  for (auto _ : State) {
    benchmark::DoNotOptimize(hostdxe::tool::TellBoots(Trace.Records));
  }
  State.SetComplexityN(Count);
}
BENCHMARK(BM_StoryOfManyDeletions)
    ->RangeMultiplier(4)
    ->Range(64, 4096)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace
