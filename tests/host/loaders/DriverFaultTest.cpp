// SPDX-License-Identifier: MIT
//
// The drivers' images get the same report as loaders for an instruction
// the host cannot carry out: the boot ends naming the driver and the
// instruction, where it used to crash.
#include "tests/host/loaders/LoaderMachine.h"

namespace hostdxe::loaders {
namespace {

using DriverFaults = LoaderBootTest;

TEST_F(DriverFaults, ADriverImageWithAnInstructionOfNoKnownFormEndsTheBootWithAReport) {
  RunnerOptions Run = Options(machine::DefaultMachine());
  Run.RunLoaders = false;
  Run.Drivers.push_back(std::filesystem::path(HOSTDXE_TEST_APPLICATION_DIR) /
                        "DriverWithUnknownInstruction.efi");
  const RunResult Result = RunBoots(Run);
  const BootSummary &End = Result.Last();
  EXPECT_EQ(End.Outcome, BootOutcome::Faulted) << End.Detail;
  ASSERT_TRUE(End.Cause) << End.Detail;
  EXPECT_EQ(End.Cause->What, BootEndCause::Kind::UnhandledInstruction);
  EXPECT_FALSE(End.Cause->Loader);
  EXPECT_EQ(End.Cause->ImageFile, "DriverWithUnknownInstruction.efi");
  EXPECT_TRUE(End.Cause->Instruction.starts_with("lgdt")) << End.Cause->Instruction;
  EXPECT_NE(End.Detail.find("DriverWithUnknownInstruction.efi executed an instruction the host "
                            "cannot carry out"),
            std::string::npos)
      << End.Detail;
}

} // namespace
} // namespace hostdxe::loaders
