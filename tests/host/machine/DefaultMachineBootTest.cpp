// SPDX-License-Identifier: MIT
//
// The product drivers on the built-in default machine: what one boot of the
// boot flow does to the platform, as the trace shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "host/core/GuidText.h"
#include "host/core/Ucs2Text.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/SimulatedMachine.h"
#include "host/machine/StepHookRecorder.h"
#include "host/run/BootRunner.h"
#include "tests/host/machine/MachineBootFixture.h"
#include "uefi/Protocol/Platform/Signals.h"
#include "uefi/Protocol/SimpleFileSystem.h"
#include "uefi/Protocol/Smm.h"

namespace hostdxe::machine {
namespace {

class DefaultMachineBoot : public MachineBootTest {
protected:
  // The handles Protocol was installed on during the boot.
  static std::size_t Installs(const RunResult &Result, const EFI_GUID &Protocol) {
    std::string Text = FormatGuid(Protocol);
    std::set<std::uint64_t> Handles;
    for (const TraceRecord &Record : Result.Events.Find(TraceKind::ProtocolInstall)) {
      if (Record["protocol"] == Text) {
        Handles.insert(Record["handle"].get<std::uint64_t>());
      }
    }
    return Handles.size();
  }
};

TEST_F(DefaultMachineBoot, TheBootFlowRunsEveryStepOnceInOrder) {
  RunResult Result = Boot();
  ASSERT_FALSE(Result.Boots.empty());
  auto Steps = Result.Events.Find(BootFlowStepKind);
  ASSERT_EQ(Steps.size(), 81u);
  for (unsigned Index = 0; Index < Steps.size(); Index++) {
    EXPECT_EQ(Steps[Index]["step"], Index);
  }
}

TEST_F(DefaultMachineBoot, PhaseSignalsMarkersAndConnectionsAppearInTheTrace) {
  RunResult Result = Boot();
  EXPECT_EQ(Installs(Result, VERIFICATION_START_SIGNAL_GUID), 1u);
  EXPECT_EQ(Installs(Result, DEVICES_CONNECTED_SIGNAL_GUID), 1u);
  // End of DXE: the ready-to-lock signal follows the end-of-DXE group.
  EXPECT_EQ(Installs(Result, EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID), 1u);
  EXPECT_EQ(Installs(Result, CONSOLE_OUT_READY_MARKER_GUID), 1u);
  EXPECT_EQ(Installs(Result, CONSOLE_IN_READY_MARKER_GUID), 1u);
  // The connect-everything pass makes the disks and their file systems: the
  // SSD's EFI system partition and the USB stick's partition.
  EXPECT_EQ(Installs(Result, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), 2u);
  auto Codes = Result.Events.Find(TraceKind::StatusCode);
  bool SawBdsStart = std::any_of(Codes.begin(), Codes.end(), [](const TraceRecord &Code) {
    return Code["value"] == 0x03051005;
  });
  EXPECT_TRUE(SawBdsStart);
}

// The whole-boot fuzzer and the benchmarks boot with the store in memory and
// only the trace's milestones: it must be the same boot, to the same loader,
// leaving the same variables.
TEST_F(DefaultMachineBoot, ABootWithTheStoreInMemoryAndMilestonesOnlyIsTheSameBoot) {
  RunResult OnDisk = Boot(DefaultMachine(), 3);
  RunnerOptions Lean = Options(DefaultMachine(), 3);
  Lean.NvramDirectory.clear();
  Lean.NvramInMemory = std::make_shared<NvramMemory>();
  Lean.TraceLevel = TraceDetail::Milestones;
  Lean.Mode = Isolation::InProcess;
  for (std::filesystem::path &Driver : Lean.Drivers) {
    Driver.replace_extension(".so");
  }
  RunResult InMemory = RunBoots(Lean);

  ASSERT_EQ(InMemory.Boots.size(), OnDisk.Boots.size());
  EXPECT_EQ(InMemory.Last().Outcome, BootOutcome::OsHandoff);
  ASSERT_EQ(InMemory.Events.Count(TraceKind::OsHandoff), 1u);
  EXPECT_EQ(InMemory.Events.Find(TraceKind::OsHandoff)[0]["sha256"],
            OnDisk.Events.Find(TraceKind::OsHandoff)[0]["sha256"]);
  EXPECT_EQ(InMemory.Events.Count(BootFlowStepKind), OnDisk.Events.Count(BootFlowStepKind));
  EXPECT_EQ(InMemory.Events.Count(TraceKind::ProtocolInstall), 0u);
  EXPECT_EQ(InMemory.Events.Count(TraceKind::VariableSet), 0u);

  VariableStore Files(Nvram);
  VariableStore Memory(Lean.NvramInMemory);
  std::vector<Variable> Expected = Files.List(), Actual = Memory.List();
  ASSERT_EQ(Actual.size(), Expected.size());
  for (std::size_t Index = 0; Index < Expected.size(); Index++) {
    EXPECT_EQ(Actual[Index].Name, Expected[Index].Name);
    EXPECT_EQ(Actual[Index].Data, Expected[Index].Data) << Ucs2ToDisplay(Expected[Index].Name);
  }
}

} // namespace
} // namespace hostdxe::machine
