// SPDX-License-Identifier: MIT
//
// Discovery, matching and saving for a machine with D disks and O stored
// options (one boot's slots 47 to 74 that touch them): BootOrder and every
// Boot#### are read, the disks' file systems are collected, each device is
// matched against every option, and the list is numbered and written back.
// Every option names a file on one of the disks, so nothing is deleted and
// nothing is rewritten after the first round. The complexity is reported
// against D x O, the number of device/option pairs the matchers look at.
#include <list>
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
#include "uefi/Protocol/SimpleFileSystem.h"

namespace {

using Bytes = std::vector<UINT8>;
constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
constexpr EFI_GUID FileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;

// PciRoot(0)/Pci(0x17,0)/Sata(Port,0xFFFF,0)/HD(1,GPT,...) of disk Port.
Bytes DiskPath(unsigned Port) {
  // Each node begins with type, subtype and a two-byte little-endian length that counts this
  // 4-byte header. The whole path takes 12 + 6 + 10 + 42 + 4 = 74 bytes.
  Bytes Path = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0x01, 0x01, 6, 0, 0, 0x17};
  Path.insert(Path.end(), {0x03, 0x12, 10, 0, static_cast<UINT8>(Port),
                           static_cast<UINT8>(Port >> 8), 0xFF, 0xFF, 0, 0});
  Bytes HardDrive(42, 0);
  HardDrive[0] = 0x04;
  HardDrive[1] = 0x01;
  HardDrive[2] = 42;
  HardDrive[4] = 1;
  // The partition signature starts at byte 24, so each disk differs in its partition as well as in
  // its SATA port. Only the low byte is stored, which keeps ports below 256 apart.
  HardDrive[24] = static_cast<UINT8>(Port);
  HardDrive[40] = 2;
  HardDrive[41] = 2;
  Path.insert(Path.end(), HardDrive.begin(), HardDrive.end());
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  return Path;
}

Bytes StoredOption(unsigned Number, unsigned Port) {
  Bytes Path = DiskPath(Port);
  // DiskPath closes with a 4-byte end node; it is cut off so that the file node can follow the
  // partition, and a new one is added after it.
  Path.resize(Path.size() - 4);
  std::u16string File =
      u"\\EFI\\BOOT\\LOADER" + std::u16string(1, char16_t(u'A' + Number % 26)) + u".EFI";
  // The length covers the header and the name with its terminator: 21 characters give 4 + 2 * 22 =
  // 48, so the high byte stays 0.
  Path.insert(Path.end(), {0x04, 0x04, static_cast<UINT8>(4 + 2 * (File.size() + 1)), 0});
  for (char16_t C : File + u'\0') {
    Path.push_back(static_cast<UINT8>(C));
    Path.push_back(static_cast<UINT8>(C >> 8));
  }
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  // A load option starts with 32-bit attributes (1 is active) and the path's 16-bit byte length,
  // so the path has to be finished first: 70 + 48 + 4 = 122.
  Bytes Option = {
      1, 0, 0, 0, static_cast<UINT8>(Path.size()), static_cast<UINT8>(Path.size() >> 8)};
  for (char16_t C : std::u16string(u"loader") + u'\0') {
    Option.push_back(static_cast<UINT8>(C));
    Option.push_back(static_cast<UINT8>(C >> 8));
  }
  Option.insert(Option.end(), Path.begin(), Path.end());
  return Option;
}

// Takes four bits at a time from the top, which gives four uppercase digits: 26 becomes Boot001A.
std::u16string OptionName(unsigned Number) {
  const char16_t *Digits = u"0123456789ABCDEF";
  std::u16string Name = u"Boot";
  for (int Shift = 12; Shift >= 0; Shift -= 4) {
    Name.push_back(Digits[(Number >> Shift) & 0xF]);
  }
  return Name;
}

struct Machine {
  Machine(unsigned Disks, unsigned Options) : Runtime(Store, Host.Clock()) {
    Host.SetRuntimeServices(Runtime.Table());
    static int ImageMarker = 0;
    EFI_HANDLE Image = Host.InstallProtocol(ImageGuid, &ImageMarker);
    InitializeModuleGlobals(Image, Host.SystemTable());
    mBootOptionList = {};
    mBootDeviceList = {};
    static int FileSystemMarker = 0;
    for (unsigned Port = 0; Port < Disks; Port++) {
      // InstallProtocol is given a bare pointer to the path bytes, so Paths has to hold them while
      // the machine is in use.
      Paths.push_back(DiskPath(Port));
      EFI_HANDLE Handle = Host.InstallProtocol(DevicePathGuid, Paths.back().data());
      Host.InstallProtocol(FileSystemGuid, &FileSystemMarker, Handle);
    }
    Bytes Order;
    for (unsigned Number = 1; Number <= Options; Number++) {
      // The remainder deals the options round the disks: with 8 disks, option 7 goes to port 7 and
      // option 8 to port 0.
      Bytes Option = StoredOption(Number, Number % Disks);
      if (Runtime.Table()->SetVariable(OptionName(Number).c_str(), &GlobalGuid, 7, Option.size(),
                                       Option.data()) != EFI_SUCCESS) {
        throw std::runtime_error("cannot store the benchmark's options");
      }
      Order.push_back(static_cast<UINT8>(Number));
      Order.push_back(static_cast<UINT8>(Number >> 8));
    }
    Runtime.Table()->SetVariable(const_cast<CHAR16 *>(u"BootOrder"),
                                 const_cast<EFI_GUID *>(&GlobalGuid), 7, Order.size(),
                                 Order.data());
  }
  // Also empties the global lists after a run that stopped early. The body runs before the members
  // are destroyed, so Host and Runtime still exist here.
  ~Machine() {
    RemoveAllBootOptions();
    while (mBootDeviceList.Head != nullptr) {
      RemoveBootDevice(&mBootDeviceList, mBootDeviceList.Head);
    }
  }
  static constexpr EFI_GUID ImageGuid =
      EFI_GUID_VALUE(0xB0075E1E, 0xC700, 0x4000, 0x80, 0x00, 0x42, 0x45, 0x4E, 0x43, 0x48, 0x32);
  // Runtime is built from Store and Host's clock, so it must be declared after both.
  hostdxe::VariableStore Store;
  hostdxe::Platform Host;
  hostdxe::RuntimeServices Runtime;
  std::list<Bytes> Paths;
};

void BM_DiscoverMatchAndSave(benchmark::State &State) {
  const unsigned Disks = static_cast<unsigned>(State.range(0));
  const unsigned Options = static_cast<unsigned>(State.range(1));
  Machine Platform(Disks, Options);
  for (auto _ : State) {
    ReadBootOptions();
    CollectBootDevices();
    MatchBootOptions();
    DropFixedDiskDevices();
    DeleteLostOptions();
    NumberNewOptions();
    SaveBootOptions();
    if (mBootOptionList.Count != Options) {
      State.SkipWithError("an option was lost");
      break;
    }
    // The lists are emptied off the clock, so that each iteration starts from empty lists as the
    // first one did.
    State.PauseTiming();
    RemoveAllBootOptions();
    while (mBootDeviceList.Head != nullptr) {
      RemoveBootDevice(&mBootDeviceList, mBootDeviceList.Head);
    }
    State.ResumeTiming();
  }
  State.SetComplexityN(static_cast<benchmark::IterationCount>(Disks) * Options);
}
// The first four pairs keep four options per disk while D x O grows fourfold each time, from 256
// to 16,384. The last two both give 4,096, as 32 x 128 does, so these three rows show whether the
// shape matters beyond the product.
BENCHMARK(BM_DiscoverMatchAndSave)
    ->Args({8, 32})
    ->Args({16, 64})
    ->Args({32, 128})
    ->Args({64, 256})
    ->Args({64, 64})
    ->Args({16, 256})
    ->Complexity();

} // namespace
