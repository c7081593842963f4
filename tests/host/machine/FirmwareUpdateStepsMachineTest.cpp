// SPDX-License-Identifier: MIT
//
// The firmware-update steps on the example BIOS Guard machine: its [setup]
// table asks for a post delay of three seconds and for one platform control
// call; the boot notification and the first-boot marker follow.
#include "host/machine/MachineFile.h"
#include "tests/host/machine/MachineBootFixture.h"

namespace hostdxe::machine {
namespace {

class FirmwareUpdateStepsMachineTest : public MachineBootTest {};

TEST_F(FirmwareUpdateStepsMachineTest, APostDelayOfThreeSecondsPassesInSimulatedTimeOnly) {
  MachineDescription Machine =
      LoadMachineFile(std::filesystem::path(HOSTDXE_SOURCE_DIR) / "machines" / "bios-guard.toml");
  RunResult Result = Boot(Machine, 2);
  ASSERT_EQ(Result.Boots.size(), 1u) << "the machine boots its OS the first time";
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
  std::vector<TraceRecord> Ends = Result.Events.Find("boot-end");
  ASSERT_EQ(Ends.size(), 1u);
  EXPECT_GE(Ends[0]["clock_ns"].get<std::uint64_t>(), 3'000'000'000ull);

  unsigned Control = 0, Notifications = 0, BootStates = 0;
  for (const TraceRecord &Record : Result.Events.Records()) {
    if (Record.Kind == TraceKind::Note && Record["what"] == "platform control") {
      EXPECT_EQ(Record["arguments"], nlohmann::json::array({1, 1, 0}));
      Control++;
    }
    Notifications +=
        Record.Kind == TraceKind::Note && Record["what"] == "platform boot notification";
    BootStates += Record.Kind == TraceKind::VariableSet && Record["name"] == "BootState";
  }
  EXPECT_EQ(Control, 1u);
  EXPECT_EQ(Notifications, 1u);
  EXPECT_EQ(BootStates, 1u) << "created on the first boot";
}

} // namespace
} // namespace hostdxe::machine
