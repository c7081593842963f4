// SPDX-License-Identifier: MIT
//
// Reading N stored boot options (BootOrder and Boot0000..) into the list,
// and sorting a list of N options by group as the numbering step does, for
// N = 100, 1,000 and 10,000. The reported complexity shows how the time
// grows with N.
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bootselect/flow/BootFlowSteps.h"
#include "bootselect/options/BootOptionList.h"
#include "bootselect/options/OptionListLifecycle.h"
#include "common/ModuleGlobals.h"
#include "host/core/Platform.h"
#include "host/core/RuntimeServices.h"
#include "host/core/variables/VariableStore.h"

namespace {

using Bytes = std::vector<UINT8>;
constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;

// PciRoot(0)/Pci(0x17,0)/Sata(N,0xFFFF,0)/HD(1,GPT,...)/File(\EFI\BOOT\BOOTX64.EFI)
// with the firmware marker: about the size of an option an OS installer or
// this driver writes.
Bytes StoredOption(unsigned Number) {
  Bytes Path = {0x02,
                0x01,
                12,
                0,
                0xD0,
                0x41,
                0x03,
                0x0A,
                0,
                0,
                0,
                0,
                0x01,
                0x01,
                6,
                0,
                0,
                0x17,
                0x03,
                0x12,
                10,
                0,
                static_cast<UINT8>(Number),
                static_cast<UINT8>(Number >> 8),
                0xFF,
                0xFF,
                0,
                0};
  Bytes HardDrive(42, 0);
  HardDrive[0] = 0x04;
  HardDrive[1] = 0x01;
  HardDrive[2] = 42;
  HardDrive[4] = 1;
  HardDrive[40] = 2;
  HardDrive[41] = 2;
  Path.insert(Path.end(), HardDrive.begin(), HardDrive.end());
  std::u16string File = u"\\EFI\\BOOT\\BOOTX64.EFI";
  Path.insert(Path.end(), {0x04, 0x04, static_cast<UINT8>(4 + 2 * (File.size() + 1)), 0});
  for (char16_t C : File + u'\0') {
    Path.push_back(static_cast<UINT8>(C));
    Path.push_back(static_cast<UINT8>(C >> 8));
  }
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  Bytes Option = {
      1, 0, 0, 0, static_cast<UINT8>(Path.size()), static_cast<UINT8>(Path.size() >> 8)};
  for (char16_t C :
       std::u16string(u"UEFI OS on SATA disk ") + char16_t(u'A' + Number % 26) + u'\0') {
    Option.push_back(static_cast<UINT8>(C));
    Option.push_back(static_cast<UINT8>(C >> 8));
  }
  Option.insert(Option.end(), Path.begin(), Path.end());
  Option.insert(Option.end(), {0x00, 0x00, 0x42, 0x4F});
  return Option;
}

std::u16string OptionName(unsigned Number) {
  const char16_t *Digits = u"0123456789ABCDEF";
  std::u16string Name = u"Boot";
  for (int Shift = 12; Shift >= 0; Shift -= 4) {
    Name.push_back(Digits[(Number >> Shift) & 0xF]);
  }
  return Name;
}

// A platform whose store holds N options; 10,000 of them need more room than
// a flash part's default store gives.
struct StoredConfiguration {
  explicit StoredConfiguration(unsigned Count)
      : Store(hostdxe::VariableStoreLimits{0x10000, 64u << 20, 1u << 20}),
        Runtime(Store, Host.Clock()) {
    Host.SetRuntimeServices(Runtime.Table());
    static int ImageMarker = 0;
    EFI_HANDLE Image = Host.InstallProtocol(ImageGuid, &ImageMarker);
    InitializeModuleGlobals(Image, Host.SystemTable());
    mBootOptionList = {};
    Bytes Order;
    for (unsigned Number = 0; Number < Count; Number++) {
      Set(OptionName(Number), StoredOption(Number));
      Order.push_back(static_cast<UINT8>(Number));
      Order.push_back(static_cast<UINT8>(Number >> 8));
    }
    Set(u"BootOrder", Order);
  }
  ~StoredConfiguration() { RemoveAllBootOptions(); }
  void Set(const std::u16string &Name, const Bytes &Data) {
    if (Runtime.Table()->SetVariable(Name.c_str(), &GlobalGuid, 7, Data.size(),
                                     const_cast<UINT8 *>(Data.data())) != EFI_SUCCESS) {
      throw std::runtime_error("cannot store the benchmark's options");
    }
  }
  static constexpr EFI_GUID ImageGuid =
      EFI_GUID_VALUE(0xB0075E1E, 0xC700, 0x4000, 0x80, 0x00, 0x42, 0x45, 0x4E, 0x43, 0x48, 0x31);
  hostdxe::VariableStore Store;
  hostdxe::Platform Host;
  hostdxe::RuntimeServices Runtime;
};

void BM_ReadBootOptions(benchmark::State &State) {
  StoredConfiguration Stored(static_cast<unsigned>(State.range(0)));
  for (auto _ : State) {
    if (ReadBootOptions() != EFI_SUCCESS || mBootOptionList.Count != UINT64(State.range(0))) {
      State.SkipWithError("ReadBootOptions failed");
      break;
    }
    State.PauseTiming();
    RemoveAllBootOptions();
    State.ResumeTiming();
  }
  State.SetComplexityN(State.range(0));
}
BENCHMARK(BM_ReadBootOptions)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

// The list is read once; each iteration deals out the same pseudo-random
// tags (eight device classes, as the group step gives) and sorts by group.
void BM_SortBootOptions(benchmark::State &State) {
  StoredConfiguration Stored(static_cast<unsigned>(State.range(0)));
  ReadBootOptions();
  std::mt19937 Random(1);
  std::vector<UINT32> Tags(mBootOptionList.Count);
  for (UINT32 &Tag : Tags) {
    Tag = (Random() % 8) << 16;
  }
  for (auto _ : State) {
    State.PauseTiming();
    std::size_t Index = 0;
    for (BOOT_OPTION *Option = mBootOptionList.Head; Option != nullptr; Option = Option->Next) {
      Option->Tag = Tags[Index++];
    }
    State.ResumeTiming();
    SortBootOptions(CompareByGroup);
    benchmark::DoNotOptimize(mBootOptionList.Head);
  }
  State.SetComplexityN(State.range(0));
}
BENCHMARK(BM_SortBootOptions)->Arg(100)->Arg(1000)->Arg(10000)->Complexity(benchmark::oNLogN);

} // namespace
