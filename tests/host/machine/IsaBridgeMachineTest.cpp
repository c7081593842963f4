// SPDX-License-Identifier: MIT
//
// An ISA bridge on the machine: the boot flow connects it early (slot 11),
// not recursively, and its legacy devices appear then.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "host/devices/storage/HostDriverBinding.h"
#include "host/machine/MachineFile.h"
#include "tests/host/machine/MachineBootFixture.h"
#include "uefi/Protocol/Sio.h"

namespace hostdxe::machine {
namespace {

constexpr EFI_GUID SioGuid = EFI_SIO_PROTOCOL_GUID;

// A driver for the bridge's legacy devices (as a serial or PS/2 driver
// would be): it starts on every super I/O device it is connected to, and
// says so in the trace.
class LegacyDeviceDriver : public storage::HostDriverBinding {
public:
  explicit LegacyDeviceDriver(EFI_BOOT_SERVICES *BootServices)
      : HostDriverBinding(BootServices, 0x10), Bs(BootServices) {}

protected:
  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) override {
    VOID *Sio = nullptr;
    return Started.contains(Controller)
               ? EFI_ALREADY_STARTED
               : Bs->HandleProtocol(Controller, const_cast<EFI_GUID *>(&SioGuid), &Sio);
  }
  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) override {
    Started.insert(Controller);
    Trace::Active()->Record(TraceKind::Note, {{"what", "legacy device driver started"}});
    return EFI_SUCCESS;
  }
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN, EFI_HANDLE *) override {
    Started.erase(Controller);
    return EFI_SUCCESS;
  }

private:
  EFI_BOOT_SERVICES *Bs;
  std::set<EFI_HANDLE> Started;
};

class IsaBridgeMachine : public MachineBootTest {};

// Slot 11 connects the bridge alone: its devices appear there, and the
// drivers of the devices start only when everything is connected (slot 32).
TEST_F(IsaBridgeMachine, TheBridgesDevicesAppearWhenSlot11ConnectsIt) {
  MachineDescription Machine = ParseMachine(R"(
[[isa_bridge]]
pci_device = 31
devices = ["serial", "ps2-keyboard", "floppy"]
)",
                                            "isa.toml", ".");
  RunResult Result = BootPrepared(Machine, [](SimulatedMachine &Built) {
    // The boot runs in a process of its own, which ends with it.
    static std::unique_ptr<LegacyDeviceDriver> Driver;
    Driver = std::make_unique<LegacyDeviceDriver>(Built.GetPlatform().BootServices());
    ASSERT_EQ(Driver->Install(), EFI_SUCCESS);
  });
  // The step being run when each super I/O device was installed, and when
  // a driver started on one.
  const std::string Sio = "215fdd18-bd50-4feb-890b-58ca0b4739e9";
  long Step = -1;
  std::vector<long> InstalledAt;
  std::vector<long> StartedAt;
  for (const TraceRecord &Record : Result.Events.Records()) {
    if (Record.Kind == "boot-flow-step") {
      Step = Record["step"].get<long>();
    } else if (Record.Kind == TraceKind::ProtocolInstall && Record["protocol"] == Sio) {
      InstalledAt.push_back(Step);
    } else if (Record.Kind == TraceKind::Note && Record["what"] == "legacy device driver started") {
      StartedAt.push_back(Step);
    }
  }
  EXPECT_EQ(InstalledAt, (std::vector<long>{11, 11, 11}));
  EXPECT_EQ(StartedAt, (std::vector<long>{32, 32, 32})) << "slot 11 connects the bridge alone";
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
