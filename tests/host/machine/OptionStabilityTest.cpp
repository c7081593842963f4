// SPDX-License-Identifier: MIT
//
// Ten boots of every example machine and of the default machine, as they
// are and with a disk added after the first boot: no option is lost, none is
// made twice, and after the first boot with a given set of devices nothing
// in the store changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "host/core/variables/VariableStore.h"
#include "host/devices/storage/BlockDevice.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/MachineFile.h"
#include "tests/host/machine/StoredBootOptions.h"

namespace hostdxe::machine {
namespace {

constexpr unsigned BootsPerMachine = 10;

struct StabilityCase {
  std::string Name;
  std::filesystem::path File; // empty: the built-in default machine
  bool DiskAdded;
};

void PrintTo(const StabilityCase &Case, std::ostream *Out) {
  *Out << Case.Name << (Case.DiskAdded ? " with a disk added" : "");
}

std::vector<StabilityCase> Cases() {
  std::vector<StabilityCase> Out;
  for (bool Added : {false, true}) {
    Out.push_back({"default", {}, Added});
    for (const auto &Entry : std::filesystem::directory_iterator(
             std::filesystem::path(HOSTDXE_SOURCE_DIR) / "machines")) {
      if (Entry.path().extension() == ".toml") {
        Out.push_back({Entry.path().stem().string(), Entry.path(), Added});
      }
    }
  }
  return Out;
}

// A SATA controller of its own (00:12.0) with a GPT disk whose EFI system
// partition holds an ubuntu shim: what a user plugs into a machine.
MachineDescription WithDiskAdded(MachineDescription Machine) {
  PciDeviceDescription Controller;
  Controller.Device = 0x12;
  Controller.DeviceId = 0xA353;
  Controller.BaseClass = 0x01;
  Controller.SubClass = 0x06;
  Controller.ProgrammingInterface = 0x01;
  if (Machine.RootBridges.empty()) {
    Machine.RootBridges.emplace_back();
  }
  Machine.RootBridges[0].Devices.push_back(Controller);
  storage::EfiSystemDiskSpec Spec;
  Spec.DiskGuid = storage::GuidFromText("6E6F6E65-0020-4000-8000-686F73746478");
  Spec.EspGuid = storage::GuidFromText("6E6F6E65-0021-4000-8000-686F73746478");
  Spec.Files = {{"EFI\\ubuntu\\shimx64.efi", BuildOsLoaderImage("added ubuntu shim")}};
  storage::StorageControllerDescription Sata;
  Sata.Location = {0, 0, 0x12, 0};
  Sata.Kind = storage::ControllerKind::Ahci;
  storage::AttachedDrive Drive;
  Drive.Disk = storage::BuildEfiSystemDisk(Spec);
  Drive.Serial = "HDX0ADDED0001";
  Drive.Model = "HOSTDXE ADDED DISK";
  Sata.Drives.push_back(std::move(Drive));
  Machine.StorageControllers.push_back(std::move(Sata));
  return Machine;
}

using StoreBytes = std::map<std::string, std::vector<std::uint8_t>>;

class OptionStability : public StoredOptionsTest,
                        public ::testing::WithParamInterface<StabilityCase> {
protected:
  // Every non-volatile variable, by name, with its attributes in front.
  StoreBytes Snapshot() {
    StoreBytes Out;
    for (const Variable &Stored : VariableStore(Nvram).List()) {
      std::vector<std::uint8_t> Bytes(4);
      for (int Index = 0; Index < 4; Index++) {
        Bytes[Index] = static_cast<std::uint8_t>(Stored.Attributes >> (8 * Index));
      }
      Bytes.insert(Bytes.end(), Stored.Data.begin(), Stored.Data.end());
      Out[Narrow(Stored.Name)] = std::move(Bytes);
    }
    return Out;
  }
  // Boot#### contents: no two options may be the same option.
  void ExpectNoOptionTwice(const StoreBytes &Store, const std::string &When) {
    std::set<std::vector<std::uint8_t>> Seen;
    for (const auto &[Name, Bytes] : Store) {
      if (Name.size() == 8 && Name.rfind("Boot", 0) == 0 && Name != "BootNext") {
        EXPECT_TRUE(Seen.insert(Bytes).second) << Name << " duplicates another option " << When;
      }
    }
    std::vector<std::uint16_t> Order = BootOrder();
    EXPECT_EQ(std::set<std::uint16_t>(Order.begin(), Order.end()).size(), Order.size())
        << "BootOrder lists an option twice " << When;
  }
  // Every option BootOrder listed before is still stored and listed.
  void ExpectNoOptionLost(const std::vector<std::uint16_t> &Before, const std::string &When) {
    std::vector<std::uint16_t> After = BootOrder();
    for (std::uint16_t Number : Before) {
      EXPECT_NE(std::find(After.begin(), After.end(), Number), After.end())
          << Narrow(OptionName(Number)) << " left BootOrder " << When;
      EXPECT_FALSE(Read(OptionName(Number)).empty())
          << Narrow(OptionName(Number)) << " lost " << When;
    }
  }
  // One boot as its user sees it: through the resets the firmware asks for
  // (a factory board's switch takes several) until an OS loader takes control.
  RunResult BootOnce(const MachineDescription &Machine) {
    RunResult Result = Boot(Machine, 8);
    EXPECT_FALSE(Result.Boots.empty());
    return Result;
  }
};

TEST_P(OptionStability, TenBootsLoseNoOptionMakeNoneTwiceAndChangeNothingAfterTheFirst) {
  const StabilityCase &Case = GetParam();
  MachineDescription Machine = Case.File.empty() ? DefaultMachine() : LoadMachineFile(Case.File);
  if (Case.DiskAdded && Machine.FastBoot) {
    GTEST_SKIP() << "a fast boot skips device discovery; an added disk is found by a full boot";
  }
  if (Case.DiskAdded) {
    BootOnce(Machine);
    std::vector<std::uint16_t> Before = BootOrder();
    ASSERT_FALSE(Before.empty()) << "the machine boots without any option";
    Machine = WithDiskAdded(std::move(Machine));
    BootOnce(Machine);
    ExpectNoOptionLost(Before, "when the disk was added");
    EXPECT_NE(NumberNamed(BootOrder(), u"ubuntu"), 0xFFFF) << "the added disk's loader";
  } else {
    BootOnce(Machine);
  }
  StoreBytes First = Snapshot();
  std::vector<std::uint16_t> Order = BootOrder();
  ASSERT_FALSE(Order.empty());
  ExpectNoOptionTwice(First, "after the first boot");
  for (unsigned Boot = 2; Boot <= BootsPerMachine; Boot++) {
    BootOnce(Machine);
    std::string When = "on boot " + std::to_string(Boot);
    StoreBytes Now = Snapshot();
    for (const auto &[Name, Bytes] : Now) {
      if (Name == "LastBoot") {
        continue; // the fast-boot record counts the boots since it was made
      }
      auto Was = First.find(Name);
      EXPECT_TRUE(Was != First.end() && Was->second == Bytes) << Name << " changed " << When;
    }
    for (const auto &[Name, Bytes] : First) {
      EXPECT_TRUE(Now.count(Name) == 1) << Name << " deleted " << When;
    }
    ExpectNoOptionLost(Order, When);
    if (HasFailure()) {
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, OptionStability, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<StabilityCase> &Info) {
                           std::string Name =
                               Info.param.Name +
                               (Info.param.DiskAdded ? "_WithADiskAdded" : "_AsItIs");
                           for (char &C : Name) {
                             C = std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
                           }
                           return Name;
                         });

} // namespace
} // namespace hostdxe::machine
