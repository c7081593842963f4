// SPDX-License-Identifier: MIT
//
// An ISA bridge on the machine: the boot flow connects it early (slot 11),
// not recursively, and its legacy devices appear then.
#include <gtest/gtest.h>

#include "host/machine/MachineFile.h"
#include "tests/host/machine/MachineBootFixture.h"
#include "uefi/Protocol/Sio.h"

namespace hostdxe::machine {
namespace {

class IsaBridgeMachine : public MachineBootTest {};

TEST_F(IsaBridgeMachine, TheBridgesDevicesAppearWhenSlot11ConnectsIt) {
  MachineDescription Machine = ParseMachine(R"(
[[isa_bridge]]
pci_device = 31
devices = ["serial", "ps2-keyboard", "floppy"]
)",
                                            "isa.toml", ".");
  RunResult Result = Boot(Machine);
  // The step being run when each super I/O device was installed.
  const std::string Sio = "215fdd18-bd50-4feb-890b-58ca0b4739e9";
  long Step = -1;
  std::vector<long> InstalledAt;
  for (const TraceRecord &Record : Result.Events.Records()) {
    if (Record.Kind == "boot-flow-step") {
      Step = Record["step"].get<long>();
    } else if (Record.Kind == TraceKind::ProtocolInstall && Record["protocol"] == Sio) {
      InstalledAt.push_back(Step);
    }
  }
  EXPECT_EQ(InstalledAt, (std::vector<long>{11, 11, 11}));
}

TEST_F(IsaBridgeMachine, AnIsaBridgeAtTheLpcBridgesPlaceIsThatBridge) {
  // The SPI flash brings the LPC bridge at 0:31.0; the ISA bridge there is it.
  MachineDescription Machine = ParseMachine(R"(
[spi_flash]
[[isa_bridge]]
devices = ["serial"]
)",
                                            "lpc.toml", ".");
  RunResult Result = Boot(Machine);
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
  unsigned Serial = 0;
  for (const TraceRecord &Record : Result.Events.Find(TraceKind::ProtocolInstall)) {
    Serial += Record["protocol"] == "215fdd18-bd50-4feb-890b-58ca0b4739e9";
  }
  EXPECT_EQ(Serial, 1u);
}

TEST_F(IsaBridgeMachine, AMachineWithoutABridgeHasNoLegacyDevices) {
  RunResult Result = Boot(ParseMachine("name = \"plain\"\n", "plain.toml", "."));
  for (const TraceRecord &Record : Result.Events.Find(TraceKind::ProtocolInstall)) {
    EXPECT_NE(Record["protocol"], "215fdd18-bd50-4feb-890b-58ca0b4739e9");
  }
}

} // namespace
} // namespace hostdxe::machine
