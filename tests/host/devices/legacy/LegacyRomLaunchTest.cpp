// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "host/devices/legacy/LegacyRomLaunch.h"
#include "host/devices/pci/PciOptionRom.h"

namespace hostdxe::legacy {
namespace {

// Builds option ROMs from a card description and checks that a legacy image is found alone or
// beside a UEFI driver, and that damaged bytes give false.
TEST(LegacyRomLaunch, ALegacyImageIsFoundOnlyWhereTheRomHoldsOne) {
  PciDeviceDescription Card;
  Card.BaseClass = 0x02;
  Card.OptionRoms.push_back(
      {std::vector<std::uint8_t>(700, 0x90), PciRomPathKind::RelativeOffset, 0});
  EXPECT_FALSE(HasLegacyImage(BuildPciOptionRom(Card).Rom)); // UEFI driver only
  Card.LegacyRom = true;
  std::vector<std::uint8_t> Combined = BuildPciOptionRom(Card).Rom;
  EXPECT_TRUE(HasLegacyImage(Combined));
  Card.OptionRoms.clear();
  EXPECT_TRUE(HasLegacyImage(BuildPciOptionRom(Card).Rom)); // legacy image only
}

TEST(LegacyRomLaunch, DamagedRomsAreReadOnlyWithinTheirBytes) {
  PciDeviceDescription Card;
  Card.LegacyRom = true;
  std::vector<std::uint8_t> Rom = BuildPciOptionRom(Card).Rom;
  struct Case {
    const char *What;
    std::vector<std::uint8_t> Bytes;
  };
  std::vector<std::uint8_t> PcirPastTheEnd = Rom;
  // Offset 0x18 holds the little-endian pointer to the PCI data structure, now 0x01F0, where the
  // structure no longer fits.
  PcirPastTheEnd[0x18] = 0xF0;
  PcirPastTheEnd[0x19] = 0x01;
  std::vector<std::uint8_t> NoSignature = Rom;
  NoSignature[0x1C] = 'X';
  // The structure starts at 0x1C, so the cut at 0x20 keeps its four signature bytes and nothing
  // more; a matching signature does not prove that the rest is there.
  const Case Cases[] = {{"empty", {}},
                        {"cut inside the header", {0x55, 0xAA, 1}},
                        {"cut inside the data structure", {Rom.begin(), Rom.begin() + 0x20}},
                        {"data structure past the end", PcirPastTheEnd},
                        {"no PCIR signature", NoSignature}};
  for (const Case &Each : Cases) {
    EXPECT_FALSE(HasLegacyImage(Each.Bytes)) << Each.What;
  }
}

} // namespace
} // namespace hostdxe::legacy
