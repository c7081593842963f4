// SPDX-License-Identifier: MIT
//
// How a boot with loaders run goes on or ends: a loader that returns gives
// control back to the firmware, which tries the next option.
#include "tests/host/loaders/LoaderMachine.h"

namespace hostdxe::loaders {
namespace {

using LoaderLifecycle = LoaderBootTest;

TEST_F(LoaderLifecycle, ALoaderThatPrintsAndReturnsLetsTheFirmwareGoOnToTheNextOption) {
  const RunResult Result = Boot(MachineWithLoader("PrintsAndReturns"));
  EXPECT_NE(ConsoleText(Result).find("test application: hello from the loader"), std::string::npos);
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

} // namespace
} // namespace hostdxe::loaders
