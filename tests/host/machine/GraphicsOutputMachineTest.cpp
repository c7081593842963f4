// SPDX-License-Identifier: MIT
//
// Graphics output selection on a machine whose display at 00:02.0 has two
// outputs: the output chosen in QorGopOutputDp is the only one produced, a
// choice that names no output is forgotten, and the display selection of
// Setup is kept within the graphics platform's maximum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "host/core/variables/VariableStore.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/PlatformPolicyTables.h"
#include "tests/host/machine/MachineBootFixture.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {
namespace {

// Boots machines whose display set-up was prepared in the description, then checks what the boot
// left in the variable store and the trace. The two output tests start from TwoOutputMachine, seed
// a choice through InitialVariables and look for each output in ConOut. The display selection test
// patches the Setup defaults instead, and compares the stored value with the notes of the trace.
// Stored reads the Nvram directory, so its answers count only once Boot has returned.
constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
constexpr EFI_GUID SetupGuid = SETUP_VARIABLE_GUID;
constexpr EFI_GUID GopOutputGuid = GOP_OUTPUT_DEVICE_VARIABLE_GUID;
constexpr std::uint32_t Edp = 0x80010100;
constexpr std::uint32_t DisplayPort = 0x80010300;

class GraphicsOutputMachine : public MachineBootTest {
protected:
  // The default machine with its display as a card that slot 10 does not
  // connect (not embedded), with an eDP and a DisplayPort output.
  static MachineDescription TwoOutputMachine() {
    MachineDescription Machine = DefaultMachine();
    // PCI base class 0x03 is a display controller; each one on the first root bridge loses its
    // embedded flag.
    for (PciDeviceDescription &Device : Machine.RootBridges[0].Devices) {
      if (Device.BaseClass == 0x03) {
        Device.Embedded = false;
      }
    }
    Machine.Displays[0].Outputs = {Edp, DisplayPort};
    return Machine;
  }
  std::optional<Variable> Stored(std::u16string_view Name, const EFI_GUID &Guid) {
    VariableStore Store(Nvram);
    return Store.Find(Name, Guid);
  }
  // Whether ConOut holds an instance ending in AcpiAdr(Adr).
  bool ConOutHasOutput(std::uint32_t Adr) {
    auto ConOut = Stored(u"ConOut", GlobalGuid);
    // A missing ConOut counts as no output, so a false result alone proves little; the tests pair
    // it with a true one for the other output.
    if (!ConOut) {
      return false;
    }
    // An ACPI _ADR device path node: type 2, subtype 3, length 8, then the value in little-endian
    // order. DisplayPort, 0x80010300, becomes 00 03 01 80.
    const std::uint8_t Node[] = {0x02,
                                 0x03,
                                 0x08,
                                 0x00,
                                 static_cast<std::uint8_t>(Adr),
                                 static_cast<std::uint8_t>(Adr >> 8),
                                 static_cast<std::uint8_t>(Adr >> 16),
                                 static_cast<std::uint8_t>(Adr >> 24)};
    return std::search(ConOut->Data.begin(), ConOut->Data.end(), std::begin(Node),
                       std::end(Node)) != ConOut->Data.end();
  }
};

TEST_F(GraphicsOutputMachine, OnlyTheChosenSecondOutputIsProduced) {
  MachineDescription Machine = TwoOutputMachine();
  // Choosing the second output makes the test fail if the boot merely takes the first one listed.
  Machine.InitialVariables.push_back(ChosenOutputVariable(Machine.Displays[0], DisplayPort));
  RunResult Result = Boot(Machine);
  ASSERT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
  EXPECT_TRUE(ConOutHasOutput(DisplayPort));
  EXPECT_FALSE(ConOutHasOutput(Edp));
  EXPECT_TRUE(Stored(u"QorGopOutputDp", GopOutputGuid).has_value());
}

TEST_F(GraphicsOutputMachine, AStaleChoiceIsDeletedAndTheDefaultOutputUsed) {
  MachineDescription Machine = TwoOutputMachine();
  // 0x80010900 is neither of the machine's two outputs, so the choice matches nothing.
  Machine.InitialVariables.push_back(ChosenOutputVariable(Machine.Displays[0], 0x80010900));
  RunResult Result = Boot(Machine);
  ASSERT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
  EXPECT_FALSE(Stored(u"QorGopOutputDp", GopOutputGuid).has_value());
  EXPECT_TRUE(ConOutHasOutput(Edp));
  EXPECT_FALSE(ConOutHasOutput(DisplayPort));
}

TEST_F(GraphicsOutputMachine, DisplaySelectionAboveTheMaximumIsRewrittenAndSetCurrent) {
  MachineDescription Machine = DefaultMachine();
  Machine.Graphics = platform::GraphicsPlatformDescription{};
  Machine.Graphics->MaximumDisplaySelection = 3;
  constexpr std::size_t DisplaySelectionOffset = 0xD8C;
  for (VariableSetting &Setting : Machine.DefaultVariables) {
    if (Setting.Name == u"Setup") {
      // Writes only the lowest byte of the 32-bit value read back below; 5 lies above the maximum
      // of 3.
      Setting.Data[DisplaySelectionOffset] = 5;
    }
  }
  RunResult Result = Boot(Machine);
  ASSERT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
  auto Setup = Stored(u"Setup", SetupGuid);
  ASSERT_TRUE(Setup.has_value());
  std::uint32_t Selection = 0;
  std::memcpy(&Selection, Setup->Data.data() + DisplaySelectionOffset, sizeof(Selection));
  EXPECT_EQ(Selection, 3u);
  std::vector<std::uint32_t> SetCalls;
  for (const TraceRecord &Note : Result.Events.Find("note")) {
    if (Note["what"] == "display selection set") {
      SetCalls.push_back(Note["value"].get<std::uint32_t>());
    }
  }
  // Exactly one call is accepted: setting 5 first and 3 afterwards would give {5, 3} and fail.
  EXPECT_EQ(SetCalls, std::vector<std::uint32_t>{3});
}

} // namespace
} // namespace hostdxe::machine
