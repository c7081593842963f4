// SPDX-License-Identifier: MIT
//
// The PE images and the shared modules are one product: booted on the same
// machine they do the same things, event for event, and end the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "host/machine/DefaultMachine.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"

namespace hostdxe::machine {
namespace {

RunResult BootDefaultMachine(DriverForm Form, const std::filesystem::path &Nvram) {
  std::filesystem::remove_all(Nvram);
  std::filesystem::create_directories(Nvram);
  RunnerOptions Options;
  Options.NvramDirectory = Nvram;
  Options.Drivers = {BuiltDriverModule("ImageVerify", Form), BuiltDriverModule("BootSelect", Form)};
  Options.Machine = SimulatedMachineFactory(std::make_shared<MachineDescription>(DefaultMachine()));
  Options.MaximumBoots = 1;
  RunResult Result = RunBoots(Options);
  std::filesystem::remove_all(Nvram);
  return Result;
}

std::string Text(const nlohmann::json &Data, const char *Key) {
  auto Found = Data.find(Key);
  return Found != Data.end() && Found->is_string() ? Found->get<std::string>() : "";
}

// What may differ between the forms: record numbers, host times, the host's
// notes on where an image was mapped, and the bytes of the driver files themselves
// (a host-backed stand-in for a module, the real image otherwise), which the
// firmware-volume images' load and start records carry.
std::vector<nlohmann::json> Comparable(const RunResult &Result) {
  std::vector<nlohmann::json> Records;
  for (const TraceRecord &Record : Result.Events.Records()) {
    nlohmann::json Data = Record.Data;
    Data.erase("host_ns");
    if (Record.Kind == TraceKind::Note && Text(Data, "what").find("image") != std::string::npos) {
      continue;
    }
    if (Text(Data, "path").rfind("04071400", 0) == 0) {
      Data.erase("sha256");
      Data.erase("host-entry");
      Data.erase("host-backed");
    }
    Data["kind"] = Record.Kind;
    Records.push_back(std::move(Data));
  }
  return Records;
}

TEST(DriverForms, TheImagesBootTheDefaultMachineExactlyAsTheModulesDo) {
  const std::filesystem::path Base =
      std::filesystem::temp_directory_path() / ("hostdxe-forms-" + std::to_string(::getpid()));
  const RunResult Modules = BootDefaultMachine(DriverForm::Module, Base / "modules");
  const RunResult Images = BootDefaultMachine(DriverForm::Image, Base / "images");
  std::filesystem::remove_all(Base);

  ASSERT_EQ(Images.Boots.size(), 1u);
  EXPECT_EQ(Images.Last().Outcome, BootOutcome::OsHandoff) << Images.Last().Detail;
  EXPECT_EQ(Images.Last().Detail, Modules.Last().Detail);
  const std::vector<nlohmann::json> Expected = Comparable(Modules);
  const std::vector<nlohmann::json> Actual = Comparable(Images);
  ASSERT_EQ(Actual.size(), Expected.size());
  for (std::size_t Index = 0; Index < Actual.size(); ++Index) {
    ASSERT_EQ(Actual[Index], Expected[Index]) << "record " << Index;
  }
}

} // namespace
} // namespace hostdxe::machine
