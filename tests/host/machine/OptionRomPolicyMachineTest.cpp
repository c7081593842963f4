// SPDX-License-Identifier: MIT
//
// The option-ROM launch policy on a machine with a compatibility BIOS and an
// add-in network card whose option ROM carries both a legacy image and a UEFI
// driver: which of the two runs follows NetworkOpRomPolicy.
#include <gtest/gtest.h>

#include <string>

#include "host/machine/DefaultMachine.h"
#include "host/machine/SetupSettings.h"
#include "tests/host/machine/MachineBootFixture.h"

namespace hostdxe::machine {
namespace {

// Each policy value gets its own boot of a machine whose card offers both kinds of driver, and the
// trace of that boot tells which of them ran. MachineWithCard writes the policy into the default
// Setup data at this offset, and the two trace readers then look for the card by its PCI location.
constexpr std::size_t NetworkOpRomPolicyOffset = 0xD98;

class OptionRomPolicyMachine : public MachineBootTest {
protected:
  static MachineDescription MachineWithCard(std::uint8_t NetworkPolicy) {
    MachineDescription Machine = DefaultMachine();
    Machine.LegacyBios = legacy::LegacyBiosDescription{};
    PciDeviceDescription Card;
    // The trace readers below look for device 0x1C, function 0, so a move of the card has to be
    // repeated in both.
    Card.Device = 0x1C;
    Card.VendorId = 0x10EC;
    Card.DeviceId = 0x8168;
    Card.BaseClass = 0x02;
    Card.LegacyRom = true;
    // Subsystem 11 marks the image as an EFI boot service driver.
    Card.OptionRoms.push_back(
        {BuildHostBackedImage(CardDriverGuid, 11), PciRomPathKind::RelativeOffset, 0});
    Machine.RootBridges[0].Devices.push_back(Card);
    for (VariableSetting &Setting : Machine.DefaultVariables) {
      if (Setting.Name == u"Setup") {
        // Setup's data must be at least 0xD99 bytes long, as the index is not checked.
        Setting.Data[NetworkOpRomPolicyOffset] = NetworkPolicy;
      }
    }
    return Machine;
  }
  // How often the card's UEFI driver was started.
  static std::size_t CardDriverStarts(const RunResult &Result) {
    std::size_t Starts = 0;
    // The path is matched as hex text: 01010600 opens a PCI node, 00 and 1c are its function and
    // device, and 04081800 opens the relative offset node of the ROM image.
    for (const TraceRecord &Record : Result.Events.Find("image-start")) {
      // The card's ROM image: .../Pci(0x1C,0x0)/Offset(...).
      if (Record["path"].is_string() &&
          Record["path"].get<std::string>().find("01010600001c04081800") != std::string::npos) {
        Starts++;
      }
    }
    return Starts;
  }
  static std::string LegacyRomOutcome(const RunResult &Result) {
    for (const TraceRecord &Record : Result.Events.Find("note")) {
      std::string What = Record["what"].is_string() ? Record["what"].get<std::string>() : "";
      if (What.starts_with("legacy option ROM ") && Record["pci"] == "00:1C.0") {
        return What;
      }
    }
    // No case expects this text, so a card whose legacy ROM is never mentioned fails under every
    // policy.
    return "not offered";
  }

  static constexpr EFI_GUID CardDriverGuid =
      EFI_GUID_VALUE(0x7E2D4C11, 0x5A3B, 0x4C2D, 0x9E, 0x1F, 0x20, 0x31, 0x42, 0x53, 0x64, 0x75);
};

TEST_F(OptionRomPolicyMachine, NetworkOpRomPolicyChoosesWhichOfTheCardsDriversRuns) {
  struct Case {
    std::uint8_t Policy;
    std::size_t UefiStarts;
    const char *Legacy;
  };
  // Bit 0 of the policy goes with the UEFI driver and bit 1 with the legacy ROM: 2 runs only the
  // legacy one, 3 runs both.
  const Case Cases[] = {{0, 0, "legacy option ROM not run"},
                        {1, 1, "legacy option ROM not run"},
                        {2, 0, "legacy option ROM run"},
                        {3, 1, "legacy option ROM run"}};
  for (const Case &Each : Cases) {
    // An empty store keeps variables saved under the previous policy out of this boot.
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
    RunResult Result = Boot(MachineWithCard(Each.Policy));
    ASSERT_FALSE(Result.Boots.empty());
    EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << "policy " << int(Each.Policy);
    EXPECT_EQ(CardDriverStarts(Result), Each.UefiStarts) << "policy " << int(Each.Policy);
    EXPECT_EQ(LegacyRomOutcome(Result), Each.Legacy) << "policy " << int(Each.Policy);
  }
}

} // namespace
} // namespace hostdxe::machine
