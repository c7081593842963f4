// SPDX-License-Identifier: MIT
//
// The shipped BootSelect.efi is judged like any driver: signed under the test
// PKI and placed on a firmware volume the platform does not trust, it is
// refused under Secure Boot while db lacks its signer's CA, and started once
// db holds it. The trusted volume's drivers run the boot either way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/image/DevicePathBytes.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"
#include "tests/host/machine/MachineBootFixture.h"
#include "tests/imageverify/support/TestPki.h"
#include "uefi/ImageSecurity.h"

namespace hostdxe::machine {
namespace {

using hostdxe::testing::TestPki;

class SignedDriverImage : public MachineBootTest {
protected:
  void SetUp() override {
    MachineBootTest::SetUp();
    Work = Nvram.string() + "-image";
    std::filesystem::create_directories(Work);
    const TestPki &Kit = TestPki::Get();
    Signed = Work / "BootSelect.efi";
    const std::string Command =
        "sbsign --key " + (Kit.Dir / "ImageSigner.key").string() + " --cert " +
        (Kit.Dir / "ImageSigner.pem").string() + " --output " + Signed.string() + " " +
        BuiltDriverModule("BootSelect", DriverForm::Image).string() + " > /dev/null 2>&1";
    ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
  }
  void TearDown() override {
    std::filesystem::remove_all(Work);
    MachineBootTest::TearDown();
  }

  RunResult BootWithDb(std::vector<std::vector<std::uint8_t>> DbCertificates) {
    MachineDescription Machine = DefaultMachine();
    const EFI_GUID Global = EFI_GLOBAL_VARIABLE;
    Machine.BootVariables.push_back({u"SecureBoot",
                                     Global,
                                     EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                     {1}});
    Machine.InitialVariables.push_back(
        {u"db", EFI_IMAGE_SECURITY_DATABASE_GUID,
         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
             EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS,
         hostdxe::testing::SignatureList(EFI_CERT_X509_GUID, DbCertificates)});
    RunnerOptions Options;
    Options.NvramDirectory = Nvram;
    Options.Drivers = {BuiltDriverModule("ImageVerify", DriverForm::Image),
                       BuiltDriverModule("BootSelect", DriverForm::Image)};
    Options.UntrustedDrivers = {Signed};
    Options.Machine = SimulatedMachineFactory(std::make_shared<MachineDescription>(Machine));
    Options.MaximumBoots = 1;
    return RunBoots(Options);
  }

  // The records of Kind for images (not connections) of the untrusted volume.
  static std::vector<TraceRecord> UntrustedRecords(const RunResult &Result, std::string_view Kind) {
    const auto *Guid = reinterpret_cast<const std::uint8_t *>(&UntrustedDriverVolumeGuid);
    const std::string Volume =
        "04071400" + HexBytes(std::span<const std::uint8_t>(Guid, sizeof(EFI_GUID)));
    std::vector<TraceRecord> Found;
    for (const TraceRecord &Record : Result.Events.Find(Kind)) {
      if (Record["path"].is_string() && Record["path"].get<std::string>().rfind(Volume, 0) == 0 &&
          Record["image"] != false) {
        Found.push_back(Record);
      }
    }
    return Found;
  }

  std::filesystem::path Work;
  std::filesystem::path Signed;
};

TEST_F(SignedDriverImage, IsRefusedUnderSecureBootWithoutItsSignerInDb) {
  RunResult Result = BootWithDb({TestPki::Get().OtherCaCertificate});
  // The default machine's loaders are unsigned: under Secure Boot the boot
  // manager tries them all and nothing takes control.
  ASSERT_EQ(Result.Last().Outcome, BootOutcome::Returned) << Result.Last().Detail;
  std::vector<TraceRecord> Verdicts = UntrustedRecords(Result, TraceKind::SecurityVerdict);
  ASSERT_FALSE(Verdicts.empty());
  EXPECT_EQ(Verdicts[0]["service"], "Security2");
  EXPECT_EQ(Verdicts[0]["status"], "0x800000000000000f") << "EFI_ACCESS_DENIED";
  EXPECT_TRUE(UntrustedRecords(Result, TraceKind::ImageStart).empty())
      << "a refused image never runs";
}

TEST_F(SignedDriverImage, IsStartedOnceDbHoldsItsSignersCa) {
  RunResult Result = BootWithDb({TestPki::Get().CaCertificate});
  // The default machine's loaders are unsigned: under Secure Boot the boot
  // manager tries them all and nothing takes control.
  ASSERT_EQ(Result.Last().Outcome, BootOutcome::Returned) << Result.Last().Detail;
  std::vector<TraceRecord> Verdicts = UntrustedRecords(Result, TraceKind::SecurityVerdict);
  ASSERT_FALSE(Verdicts.empty());
  for (const TraceRecord &Verdict : Verdicts) {
    EXPECT_EQ(Verdict["status"], "0x0") << Verdict["service"];
  }
  ASSERT_EQ(UntrustedRecords(Result, TraceKind::ImageStart).size(), 1u);
}

} // namespace
} // namespace hostdxe::machine
