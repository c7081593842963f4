// SPDX-License-Identifier: MIT
//
// ImageVerify on the default machine: the drivers dispatched from the
// machine's firmware volume run as platform firmware, and an add-in card's
// option-ROM driver waits until the platform is locked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/devices/pci/PciDescription.h"
#include "host/image/HostImageRegistry.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"

namespace hostdxe::machine {
namespace {

constexpr EFI_GUID RomDriverGuid =
    EFI_GUID_VALUE(0x5A0B7C1E, 0x2D3F, 0x4E5A, 0x8B, 0x6C, 0x7D, 0x8E, 0x9F, 0xA0, 0xB1, 0xC2);

class ImageVerifyOnTheMachine : public ::testing::Test {
protected:
  void SetUp() override {
    Nvram = std::filesystem::temp_directory_path() /
            ("hostdxe-imageverify-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
    if (!std::filesystem::exists(BuiltDriverModule("ImageVerify"))) {
      GTEST_SKIP() << "the ImageVerify module is not built";
    }
  }
  void TearDown() override { std::filesystem::remove_all(Nvram); }

  RunResult Boot(MachineDescription Machine) {
    RunnerOptions Options;
    Options.NvramDirectory = Nvram;
    Options.Drivers = ProductDriverModules();
    Options.Machine = SimulatedMachineFactory(std::make_shared<MachineDescription>(Machine));
    Options.MaximumBoots = 1;
    return RunBoots(Options);
  }
  // The records of Kind whose device path holds a relative-offset node (an
  // option-ROM image) with image bytes.
  static std::vector<TraceRecord> RomRecords(const RunResult &Result, std::string_view Kind) {
    std::vector<TraceRecord> Found;
    for (const TraceRecord &Record : Result.Events.Find(Kind)) {
      if (Record["path"].is_string() &&
          Record["path"].get<std::string>().find("04081800") != std::string::npos) {
        Found.push_back(Record);
      }
    }
    return Found;
  }

  std::filesystem::path Nvram;
};

TEST_F(ImageVerifyOnTheMachine, DriversFromTheFirmwareVolumeRunAsFirmware) {
  RunResult Result = Boot(DefaultMachine());
  std::vector<TraceRecord> Verdicts = Result.Events.Find("security-verdict");
  ASSERT_FALSE(Verdicts.empty());
  // ImageVerify itself loads before its protocols exist; BootSelect is the
  // first image it judges, as a firmware file.
  EXPECT_EQ(Verdicts[0]["path"].get<std::string>().substr(0, 8), "04071400");
  EXPECT_EQ(Verdicts[0]["status"], "0x0");
  EXPECT_NE(Result.Last().Outcome, BootOutcome::NoBds);
}

TEST_F(ImageVerifyOnTheMachine, AnAddInOptionRomDriverIsDeferredThenStartedAfterEndOfDxe) {
  MachineDescription Machine = DefaultMachine();
  PciDeviceDescription Card;
  Card.Device = 0x01;
  Card.VendorId = 0x10DE;
  Card.DeviceId = 0x1C82;
  Card.BaseClass = 0x03;
  Card.OptionRoms.push_back(
      {BuildHostBackedImage(RomDriverGuid, 11), PciRomPathKind::RelativeOffset, 0});
  Machine.RootBridges[0].Devices.push_back(Card);

  RunResult Result = Boot(Machine);
  std::vector<TraceRecord> Verdicts = RomRecords(Result, "security-verdict");
  ASSERT_GE(Verdicts.size(), 2u);
  EXPECT_EQ(Verdicts.front()["status"], "0x800000000000000f") << "refused before end-of-DXE";
  EXPECT_EQ(Verdicts.back()["status"], "0x0") << "let through from the deferred list";
  std::vector<TraceRecord> Starts = RomRecords(Result, "image-start");
  EXPECT_EQ(Starts.size(), 1u);
  EXPECT_NE(Result.Last().Outcome, BootOutcome::Halted);
}

} // namespace
} // namespace hostdxe::machine
