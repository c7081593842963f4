// SPDX-License-Identifier: MIT
//
// How a boot with loaders run goes on or ends: a loader that returns gives
// control back to the firmware, which tries the next option.
#include "tests/host/loaders/LoaderMachine.h"

namespace hostdxe::loaders {
namespace {

using LoaderLifecycle = LoaderBootTest;

TEST_F(LoaderLifecycle, ALoaderThatPrintsStoresAndReturnsLetsTheFirmwareGoOnToTheNextOption) {
  const RunResult Result = Boot(MachineWithLoader("PrintsAndReturns"));
  EXPECT_NE(ConsoleText(Result).find("test application: hello from the loader"), std::string::npos);
  // Its SetVariable reached the store (through the parent) and the trace.
  EXPECT_TRUE(
      std::filesystem::exists(Nvram / "LoaderWasHere-6e6f6e65-0042-4000-8000-6c6f61646572"));
  const std::vector<TraceRecord> Sets = Result.Events.Find(TraceKind::VariableSet);
  EXPECT_TRUE(std::any_of(Sets.begin(), Sets.end(),
                          [](const TraceRecord &Set) { return Set["name"] == "LoaderWasHere"; }));
  // Its port writes reached COM1, which keeps them line by line.
  const std::vector<TraceRecord> Console = Result.Events.Find(TraceKind::Console);
  EXPECT_TRUE(std::any_of(Console.begin(), Console.end(), [](const TraceRecord &Line) {
    return Line["stream"] == "serial" &&
           Line["text"] == "test application: hello from the serial port";
  }));
  const std::vector<TraceRecord> Exits = Result.Events.Find(TraceKind::ImageExit);
  auto Loader = std::find_if(Exits.begin(), Exits.end(), [](const TraceRecord &Exit) {
    return Exit["file"] == "\\EFI\\BOOT\\BOOTX64.EFI";
  });
  ASSERT_NE(Loader, Exits.end());
  EXPECT_EQ((*Loader)["status"], "0x8000000000000015"); // EFI_ABORTED
  EXPECT_EQ((*Loader)["loader"], true);
  // The firmware went on: the USB stick's loader was started after it.
  std::vector<std::string> Started;
  for (const TraceRecord &Start : Result.Events.Find(TraceKind::ImageStart)) {
    if (Start["loader"] == true) {
      Started.push_back(Start["file"].get<std::string>());
    }
  }
  ASSERT_GE(Started.size(), 2u);
  EXPECT_EQ(Started[0], "\\EFI\\BOOT\\BOOTX64.EFI");
}

TEST_F(LoaderLifecycle, CodeALoaderCopiesIntoItsPagesRunsAndCanBeChangedAndRunAgain) {
  const RunResult Result = Boot(MachineWithLoader("RunsCopiedCode"));
  EXPECT_NE(ConsoleText(Result).find("copied code: ran twice"), std::string::npos)
      << Result.Last().Detail;
  const std::vector<TraceRecord> Exits = Result.Events.Find(TraceKind::ImageExit);
  EXPECT_TRUE(std::any_of(Exits.begin(), Exits.end(), [](const TraceRecord &Exit) {
    return Exit["file"] == "\\EFI\\BOOT\\BOOTX64.EFI" && Exit["status"] == "0x0";
  }));
}

} // namespace
} // namespace hostdxe::loaders
