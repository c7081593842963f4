// SPDX-License-Identifier: MIT
//
// The formatter's cost for the two texts the drivers build most: variable
// names such as "Boot0001" and boot option descriptions.
#include <benchmark/benchmark.h>

#include <string>

#include "common/Format.h"

namespace {

void BM_FormatBootVariableName(benchmark::State &State) {
  CHAR16 Name[16];
  UINT16 OptionNumber = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(FormatUnicode(Name, sizeof(Name), u"Boot%04X", OptionNumber++));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FormatBootVariableName);

void BM_FormatLongDescription(benchmark::State &State) {
  std::u16string Description(200, u'x');
  for (std::size_t Index = 0; Index < Description.size(); Index += 10) {
    Description[Index] = u' ';
  }
  CHAR16 Text[256];
  for (auto _ : State) {
    benchmark::DoNotOptimize(FormatUnicode(Text, sizeof(Text), u"%s", Description.c_str()));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * 200 * sizeof(CHAR16));
}
BENCHMARK(BM_FormatLongDescription);

} // namespace
