// SPDX-License-Identifier: MIT
//
// One SetVariable/GetVariable round trip through the runtime-services table,
// for a volatile variable (memory only) and a non-volatile one (a file
// replaced by rename, without and with fsync).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "host/core/RuntimeServices.h"
#include "host/core/VirtualClock.h"
#include "host/core/variables/VariableStore.h"

namespace {

constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;

class ScratchDirectory {
public:
  ScratchDirectory() {
    std::string Pattern =
        (std::filesystem::temp_directory_path() / "hostdxe-bench-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated copy
    // of the pattern.
    std::vector<char> Buffer(Pattern.begin(), Pattern.end());
    Buffer.push_back('\0');
    Path = ::mkdtemp(Buffer.data());
  }
  ~ScratchDirectory() { std::filesystem::remove_all(Path); }
  std::filesystem::path Path;
};

void RoundTrip(benchmark::State &State, hostdxe::VariableStore &Store, UINT32 Attributes) {
  hostdxe::VirtualClock Clock;
  hostdxe::RuntimeServices Runtime(Store, Clock);
  EFI_RUNTIME_SERVICES *Rt = Runtime.Table();
  std::vector<std::uint8_t> Data(static_cast<std::size_t>(State.range(0)), 0x5A);
  std::vector<std::uint8_t> Back(Data.size());
  for (auto _ : State) {
    // Makes each write differ from the value stored before it; the byte wraps from 0xFF to 0. The
    // benchmark's argument must be at least 1 for this byte to exist.
    Data[0]++;
    if (Rt->SetVariable(u"BootOrder", &GlobalGuid, Attributes, Data.size(), Data.data()) !=
        EFI_SUCCESS) {
      State.SkipWithError("SetVariable failed");
      break;
    }
    // GetVariable reads the buffer's capacity from Size and writes the data's size back, so it is
    // set afresh for each call.
    UINTN Size = Back.size();
    if (Rt->GetVariable(u"BootOrder", &GlobalGuid, nullptr, &Size, Back.data()) != EFI_SUCCESS) {
      State.SkipWithError("GetVariable failed");
      break;
    }
    benchmark::DoNotOptimize(Back.data());
  }
}

void BM_VolatileRoundTrip(benchmark::State &State) {
  hostdxe::VariableStore Store;
  RoundTrip(State, Store, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
}

void BM_NonVolatileRoundTrip(benchmark::State &State) {
  // Declared before the store, so that the store is destroyed before its directory is removed.
  ScratchDirectory Directory;
  hostdxe::VariableStore Store(Directory.Path, {}, hostdxe::StoreDurability::NoSync);
  // 0x7 is the non-volatile bit together with the two access bits of the volatile run.
  RoundTrip(State, Store, 0x7);
}

void BM_NonVolatileRoundTripSynced(benchmark::State &State) {
  ScratchDirectory Directory;
  hostdxe::VariableStore Store(Directory.Path, {}, hostdxe::StoreDurability::Sync);
  RoundTrip(State, Store, 0x7);
}

// DeleteLostOptions deletes every option whose device is gone, one
// SetVariable each; the deletions of such a run share one directory sync.
void BM_DeleteVariablesInARowSynced(benchmark::State &State) {
  ScratchDirectory Directory;
  const auto Count = static_cast<unsigned>(State.range(0));
  std::vector<std::u16string> Names;
  for (unsigned Index = 0; Index < Count; Index++) {
    char Name[16];
    std::snprintf(Name, sizeof Name, "Boot%04X", Index);
    // The name has exactly 8 ASCII characters for an index up to 0xFFFF, so widening each one
    // gives the UTF-16 name; 4,096 names end at Boot0FFF.
    Names.emplace_back(Name, Name + 8);
  }
  const std::vector<std::uint8_t> Option(100, 0x5A);
  for (auto _ : State) {
    State.PauseTiming();
    {
      // The timed part deletes these variables, so each iteration writes them again, off the clock
      // and without syncing. The scope closes this store before Loaded opens the same directory.
      hostdxe::VariableStore Fill(Directory.Path, {}, hostdxe::StoreDurability::NoSync);
      for (const std::u16string &Name : Names) {
        Fill.Put({Name, GlobalGuid, 0x7, Option});
      }
    }
    hostdxe::VariableStore Loaded(Directory.Path, {}, hostdxe::StoreDurability::Sync);
    State.ResumeTiming();
    for (const std::u16string &Name : Names) {
      if (Loaded.SetVariable(Name.c_str(), &GlobalGuid, 0, 0, nullptr) != EFI_SUCCESS) {
        State.SkipWithError("SetVariable failed");
        break;
      }
    }
    // BootOrder is not among the stored names, so this finds no data; as a call that deletes
    // nothing, it ends the run of deletions while the clock is still running.
    UINTN Size = 0;
    Loaded.GetVariable(u"BootOrder", &GlobalGuid, nullptr, &Size, nullptr);
  }
  State.SetItemsProcessed(State.iterations() * Count);
}

} // namespace

BENCHMARK(BM_VolatileRoundTrip)->Arg(16)->Arg(4096);
BENCHMARK(BM_NonVolatileRoundTrip)->Arg(16)->Arg(4096);
BENCHMARK(BM_NonVolatileRoundTripSynced)->Arg(16);
// The argument here is the number of variables deleted in a row; for the round trips above it is
// the data size in bytes.
BENCHMARK(BM_DeleteVariablesInARowSynced)->Arg(4096)->Unit(benchmark::kMillisecond);
