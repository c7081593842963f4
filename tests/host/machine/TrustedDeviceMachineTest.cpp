// SPDX-License-Identifier: MIT
//
// Trusted devices on the default machine with the platform's trusted-device
// modules: the service is started with the flash region, the firmware
// publishes TrustedDeviceSupported, and the keyboard (a trusted-device
// instance) receives the stored toggle state.
#include <gtest/gtest.h>

#include <string>

#include "host/machine/DefaultMachine.h"
#include "tests/host/machine/MachineBootFixture.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {
namespace {

// Both tests boot the same machine and differ in the status given for the start of the service.
// They judge the result by the trace, not by the store.
class TrustedDeviceMachine : public MachineBootTest {
protected:
  // Picks the notes whose "what" field equals What, in trace order. The count matters to the
  // callers, which expect exactly one.
  static std::vector<TraceRecord> Notes(const RunResult &Result, const std::string &What) {
    std::vector<TraceRecord> Found;
    for (const TraceRecord &Note : Result.Events.Find("note")) {
      if (Note["what"] == What) {
        Found.push_back(Note);
      }
    }
    return Found;
  }
  // StartStatus selects the case: EFI_SUCCESS for an accepted region, an error for a refused one.
  // The toggle state is an initial variable, so it is in place before the firmware looks for it.
  static MachineDescription TrustedMachine(EFI_STATUS StartStatus) {
    MachineDescription Machine = DefaultMachine();
    platform::TrustedDeviceDescription Trusted;
    Trusted.Mode = 2;
    Trusted.StartStatus = StartStatus;
    Trusted.HandleFilter = true;
    Machine.TrustedDevices = Trusted;
    VariableSetting Toggle;
    Toggle.Name = u"TdsToggleState";
    Toggle.Guid = TRUSTED_DEVICE_VARIABLE_GUID;
    Toggle.Data = {0x82}; // valid, num lock on
    Machine.InitialVariables.push_back(Toggle);
    return Machine;
  }
};

TEST_F(TrustedDeviceMachine, AcceptedRegionPublishesSupportAndTheKeyboardGetsTheToggleState) {
  RunResult Result = Boot(TrustedMachine(EFI_SUCCESS));
  ASSERT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
  auto Started = Notes(Result, "trusted devices started");
  ASSERT_EQ(Started.size(), 1u);
  EXPECT_EQ(Started[0]["base"], 0xFF0B2000u);
  EXPECT_EQ(Started[0]["length"], 0x5A9000u);
  EXPECT_EQ(Started[0]["mode"], 2);
  bool Published = false;
  for (const TraceRecord &Set : Result.Events.Find("variable-set")) {
    Published |= Set["name"] == "TrustedDeviceSupported" && Set["attributes"] == 2;
  }
  EXPECT_TRUE(Published);
  // The firmware sets the state on every extended text input: the keyboard
  // itself and the system's ConIn, which passes it on to the keyboard.
  auto Toggles = Notes(Result, "key toggle state set");
  ASSERT_EQ(Toggles.size(), 2u);
  for (const TraceRecord &Toggle : Toggles) {
    EXPECT_EQ(Toggle["device"], "USB keyboard 00:14.0 port 4");
    EXPECT_EQ(Toggle["state"], 0x82);
  }
}

TEST_F(TrustedDeviceMachine, RefusedRegionPublishesNothing) {
  RunResult Result = Boot(TrustedMachine(EFI_ACCESS_DENIED));
  ASSERT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
  // The start was attempted once and refused. The boot still reaches the OS, so a refusal is not
  // fatal.
  EXPECT_EQ(Notes(Result, "trusted devices started").size(), 1u);
  for (const TraceRecord &Set : Result.Events.Find("variable-set")) {
    EXPECT_NE(Set["name"], "TrustedDeviceSupported");
  }
}

} // namespace
} // namespace hostdxe::machine
