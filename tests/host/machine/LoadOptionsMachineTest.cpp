// SPDX-License-Identifier: MIT
//
// Driver#### and SysPrep#### on the simulated machine: a driver and a
// system-preparation application on the SSD's EFI system partition, their
// options as `efibootmgr -r -c` and `efibootmgr -c` write them (short-form
// HD(...)/File(...) paths), and the Setup switch that lets the boot run them.
#include <filesystem>
#include <string>
#include <vector>

#include "host/core/Trace.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/image/HostImageRegistry.h"
#include "host/image/PeImage.h"
#include "tests/host/machine/MachineBootFixture.h"
#include "tests/host/machine/StoredBootOptions.h"

namespace hostdxe::machine {
namespace {

// Boots a disk holding a driver and an application whose code is supplied by the test, and reads
// from the trace what ran and in which order. MachineWithOptions writes the images and the
// variables that name them, and BootWith registers a function under each image's GUID that leaves
// a note when it is started. The GUID is the only link between a file on the disk and its
// function, so both places must use the same constant. Steps then reduces the trace to the started
// notes and the OS handoff.
constexpr EFI_GUID DriverGuid =
    EFI_GUID_VALUE(0xD71BE700, 0x0001, 0x4000, 0x80, 0x00, 0x44, 0x52, 0x49, 0x56, 0x45, 0x52);
constexpr EFI_GUID PrepGuid =
    EFI_GUID_VALUE(0xD71BE700, 0x0002, 0x4000, 0x80, 0x00, 0x53, 0x59, 0x53, 0x50, 0x52, 0x45);
constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr std::size_t LoadOptionsSwitch = 0xEDD;

VariableSetting Global(const std::u16string &Name, std::vector<std::uint8_t> Data) {
  VariableSetting Setting;
  Setting.Name = Name;
  Setting.Guid = GlobalGuid;
  Setting.Data = std::move(Data);
  return Setting;
}

class LoadOptionsMachineTest : public MachineBootTest {
protected:
  MachineDescription MachineWithOptions(bool Enabled, bool ForceReconnect = true) {
    MachineDescription Machine = DefaultMachine();
    storage::EfiSystemDiskSpec Disk;
    // This disk replaces the one the default machine came with, so the OS loader has to be listed
    // beside the two test images.
    Disk.Files = {
        {"EFI\\debian\\shimx64.efi", BuildOsLoaderImage("debian shim")},
        {"EFI\\drivers\\probe.efi",
         BuildHostBackedImage(DriverGuid, PeSubsystemEfiBootServiceDriver)},
        {"EFI\\tools\\prep.efi", BuildHostBackedImage(PrepGuid, PeSubsystemEfiApplication)},
    };
    Machine.StorageControllers[0].Drives[0].Disk = storage::BuildEfiSystemDisk(Disk);
    // A load option begins with its 32-bit attributes, lowest byte first, so byte 0 holds the
    // active bit (0x01) and the force-reconnect bit (0x02); 0x03 sets both.
    std::vector<std::uint8_t> Driver =
        OsLoadOption(u"Probe driver", EspFilePath(u"\\EFI\\drivers\\probe.efi"));
    // Active, force reconnect (efibootmgr -r -c ... then -r -a), or active.
    Driver[0] = ForceReconnect ? 0x03 : 0x01;
    Machine.InitialVariables.push_back(Global(u"Driver0001", Driver));
    // Order variables are arrays of 16-bit little-endian numbers: {1, 0} is 0x0001 and names
    // Driver0001, as {2, 0} below names SysPrep0002.
    Machine.InitialVariables.push_back(Global(u"DriverOrder", {1, 0}));
    Machine.InitialVariables.push_back(Global(
        u"SysPrep0002", OsLoadOption(u"Preparation", EspFilePath(u"\\EFI\\tools\\prep.efi"))));
    Machine.InitialVariables.push_back(Global(u"SysPrepOrder", {2, 0}));
    for (VariableSetting &Setting : Machine.DefaultVariables) {
      if (Setting.Name == u"Setup") {
        // The option variables are stored whatever Enabled says, so the switch is the only
        // difference between a machine that runs them and one that does not.
        Setting.Data[LoadOptionsSwitch] = Enabled ? 1 : 0;
      }
    }
    return Machine;
  }

  RunResult BootWith(const MachineDescription &Machine) {
    return BootPrepared(Machine, [](SimulatedMachine &Built) {
      for (auto [Guid, Name] : {std::pair{DriverGuid, "driver"}, std::pair{PrepGuid, "sysprep"}}) {
        // The callback captures its own string, to which the suffix that Steps looks for is
        // appended.
        std::string What = Name;
        Built.ImageRegistry()->Register(Guid, [What](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
          Trace::Active()->Record(TraceKind::Note, {{"what", What + " started"}});
          return EFI_SUCCESS;
        });
      }
    });
  }

  static std::vector<std::string> Steps(const RunResult &Result) {
    std::vector<std::string> Seen;
    for (const TraceRecord &Record : Result.Events.Records()) {
      // The type is checked before the text is taken, because get<std::string> throws on a value
      // that is not a string.
      if (Record.Kind == TraceKind::Note && Record["what"].is_string() &&
          Record["what"].get<std::string>().ends_with(" started")) {
        Seen.push_back(Record["what"].get<std::string>());
      } else if (Record.Kind == TraceKind::OsHandoff) {
        Seen.push_back("os-handoff");
      }
    }
    return Seen;
  }
};

// A driver that asks for it has every device disconnected and connected
// again once the drivers ran, before the system-preparation application.
TEST_F(LoadOptionsMachineTest, ADriverAndASysPrepApplicationOnTheDiskRunBeforeTheOsBoots) {
  for (bool ForceReconnect : {true, false}) {
    // The first pass leaves its variables in the store; emptying it lets the second pass start
    // from its own Driver0001.
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
    RunResult Result = BootWith(MachineWithOptions(true, ForceReconnect));
    EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
    EXPECT_EQ(Steps(Result),
              (std::vector<std::string>{"driver started", "sysprep started", "os-handoff"}));
    // Between the driver and the application: disconnects of devices with
    // children, then the connections that bring them back.
    unsigned Disconnects = 0, ConnectsAfter = 0;
    // True from the driver's note until the application's; other notes leave it as it is.
    bool Between = false;
    for (const TraceRecord &Record : Result.Events.Records()) {
      if (Record.Kind == TraceKind::Note && Record["what"].is_string()) {
        Between = Record["what"] == "driver started"    ? true
                  : Record["what"] == "sysprep started" ? false
                                                        : Between;
      } else if (Between && Record.Kind == "disconnect" && Record["children"] > 0) {
        Disconnects++;
      } else if (Between && Disconnects > 0 && Record.Kind == "connect" &&
                 Record["status"] == "0x0") {
        // Only successful connections that follow a counted disconnect matter, since devices may
        // also be connected for other reasons.
        ConnectsAfter++;
      }
    }
    // Checks both directions: with force reconnect at least one disconnect is needed, without it a
    // single one fails the test.
    EXPECT_EQ(Disconnects > 0, ForceReconnect) << Disconnects << " disconnect(s)";
    EXPECT_EQ(ConnectsAfter > 0, ForceReconnect) << ConnectsAfter << " connection(s) after them";
  }
}

TEST_F(LoadOptionsMachineTest, WithTheSetupSwitchOffNoOptionRuns) {
  RunResult Result = BootWith(MachineWithOptions(false));
  // The handoff must still be there, so a boot that stopped early would not pass as one that
  // skipped the options.
  EXPECT_EQ(Steps(Result), std::vector<std::string>{"os-handoff"});
}

} // namespace
} // namespace hostdxe::machine
