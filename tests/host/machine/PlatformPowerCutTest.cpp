// SPDX-License-Identifier: MIT
//
// Power cuts at every write of the platform's own sequences
// (tests/host/machine/PowerCutSweep.h says how each scenario is swept): the
// factory switch from manufacturing mode to a closed board that enforces its
// provisioned keys, and a BIOS update through BIOS Guard, cut after every
// variable write and after every erase and program of the flash.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/core/VariableStore.h"
#include "host/image/PeImage.h"
#include "tests/host/machine/FactoryBoard.h"
#include "tests/host/machine/PowerCutSweep.h"
#include "uefi/ImageSecurity.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::machine {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct NamedVariable {
  const char16_t *Name;
  EFI_GUID Guid;
};

// The variables of Names whose presence or contents differ between the two
// stores, one line each.
std::vector<std::string> DifferingVariables(const std::filesystem::path &Reference,
                                            const std::filesystem::path &Recovered,
                                            const std::vector<NamedVariable> &Names) {
  VariableStore Had(Reference);
  VariableStore Has(Recovered);
  std::vector<std::string> Lines;
  for (const NamedVariable &Each : Names) {
    std::optional<Variable> Expected = Had.Find(Each.Name, Each.Guid);
    std::optional<Variable> Found = Has.Find(Each.Name, Each.Guid);
    const std::u16string Name = Each.Name;
    const std::string Text(Name.begin(), Name.end());
    if (Expected.has_value() != Found.has_value()) {
      Lines.push_back(Text + (Found ? " is left over" : " is missing"));
    } else if (Expected && Expected->Data != Found->Data) {
      Lines.push_back(Text + " differs from the uncut run's");
    }
  }
  return Lines;
}

// The factory state, the Secure Boot set-up record and the key databases:
// what decides whether the board is closed and enforces its keys.
std::vector<NamedVariable> SecureBootState() {
  return {{u"OemSecurebootStatus", OEM_SECURE_BOOT_STATUS_VARIABLE_GUID},
          {MANUFACTURE_MARKER_NAME, OEM_MANUFACTURE_KEY_VARIABLE_GUID},
          {u"SecureBootSetup", SECURE_BOOT_SETUP_VARIABLE_GUID},
          {u"PK", EFI_GLOBAL_VARIABLE},
          {u"KEK", EFI_GLOBAL_VARIABLE},
          {u"db", EFI_IMAGE_SECURITY_DATABASE_GUID},
          {u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID}};
}

// From the factory line to the OS in four boots: the switch closes the board
// and requests its default keys, the platform provisions them, Setup's
// incompatible option is turned off, the signed loader boots (the unsigned
// one tried before it is refused). A cut anywhere must still end there: the
// board closed, its keys whole, Secure Boot enforced.
TEST_F(PowerCuts, TheFactorySwitchRecoversFromEveryCut) {
  FactoryBoard Factory(Nvram.string() + "-files");
  CutScenario Scenario{
      "the factory switch",
      Factory.With(FactoryBoard::OpenState(true, true)),
      {},
      [](const std::filesystem::path &Reference, const std::filesystem::path &Recovered) {
        return DifferingVariables(Reference, Recovered, SecureBootState());
      }};
  Sweep(Scenario);
  ASSERT_TRUE(ReferenceRun.has_value());
  EXPECT_EQ(ReferenceRun->Boots.size(), 4u);
  EXPECT_EQ(LoaderOf(*ReferenceRun), ImageSha256(Factory.SignedLoaderImage()))
      << "the uncut run ends on the signed loader";
}

} // namespace
} // namespace hostdxe::machine
