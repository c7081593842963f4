// SPDX-License-Identifier: MIT
//
// The default machine with its SATA controller in RAID mode (class 01h/04h):
// the disk behind it boots, also when RaidDriverBlockingStatus has the
// firmware detach the RAID driver's hold and connect the controller again.
#include <gtest/gtest.h>

#include "host/image/HostImageRegistry.h"
#include "host/machine/DefaultMachine.h"
#include "tests/host/machine/MachineBootFixture.h"
#include "tests/host/machine/SataRaidMode.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {
namespace {

class RaidMachine : public MachineBootTest {
protected:
  static MachineDescription RaidModeMachine(std::optional<std::uint8_t> BlockingStatus) {
    MachineDescription Machine = DefaultMachine();
    PutSataInRaidMode(Machine);
    if (BlockingStatus) {
      VariableSetting Status;
      Status.Name = u"RaidDriverBlockingStatus";
      Status.Guid = PLATFORM_RUNTIME_VARIABLE_GUID;
      Status.Data = {*BlockingStatus};
      Machine.InitialVariables.push_back(Status);
    }
    return Machine;
  }
};

// With RaidDriverBlockingStatus non-zero, slot 36 detaches the RAID
// driver's hold and the driver starts on the controller again there; absent
// or 0, slot 36 connects nothing. The disk boots either way.
TEST_F(RaidMachine, TheDiskBehindTheRaidControllerBootsWithAndWithoutRebinding) {
  const std::pair<std::optional<std::uint8_t>, bool> Cases[] = {
      {std::nullopt, false}, {std::uint8_t{0}, false}, {std::uint8_t{1}, true}};
  for (const auto &[Status, Rebinds] : Cases) {
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
    RunResult Result = Boot(RaidModeMachine(Status));
    ASSERT_FALSE(Result.Boots.empty());
    EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
    auto Handoffs = Result.Events.Find(TraceKind::OsHandoff);
    ASSERT_EQ(Handoffs.size(), 1u);
    EXPECT_EQ(Handoffs[0]["sha256"], ImageSha256(BuildOsLoaderImage("debian shim")));
    unsigned StartedAt36 = 0;
    long Step = -1;
    for (const TraceRecord &Record : Result.Events.Records()) {
      if (Record.Kind == "boot-flow-step") {
        Step = Record["step"].get<long>();
      } else if (Step == 36 && Record.Kind == "connect" && Record["status"] == "0x0" &&
                 Record.Data.contains("driver")) {
        StartedAt36++;
      }
    }
    EXPECT_EQ(StartedAt36 > 0, Rebinds)
        << "status " << (Status ? std::to_string(*Status) : "absent") << ": " << StartedAt36
        << " driver start(s) in slot 36";
  }
}

} // namespace
} // namespace hostdxe::machine
