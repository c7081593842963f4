// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "host/core/GuidText.h"
#include "host/core/Trace.h"
#include "tests/host/core/PlatformFixture.h"

namespace hostdxe::testing {
namespace {

// Takes one protocol through install, reinstall and uninstall, reports a status code, and checks
// that the active trace holds the four events in that order. The trace is activated before the
// platform is built and deactivated after the inner scope has destroyed it, so events from setup
// and teardown reach it as well.
TEST(PlatformTraceTest, ProtocolChangesAndStatusCodesGoToTheActiveTrace) {
  Trace Events;
  Events.Activate();
  {
    Platform Host;
    EFI_BOOT_SERVICES *BS = Host.BootServices();
    int One = 1, Two = 2;
    EFI_HANDLE Handle = Host.InstallProtocol(ProtocolA, &One);
    BS->ReinstallProtocolInterface(Handle, &ProtocolA, &One, &Two);
    BS->UninstallProtocolInterface(Handle, &ProtocolA, &Two);
    Host.StatusCodes().Report(EFI_PROGRESS_CODE, 0x03051005, 0, &ProtocolB, nullptr);
  }
  Events.Deactivate();

  std::vector<std::string> Kinds;
  for (const auto &Record : Events.Records()) {
    // Records about other protocols are dropped here. A record without a "protocol" field yields
    // null, which simply compares unequal.
    if (Record["protocol"] == FormatGuid(ProtocolA) || Record.Kind == TraceKind::StatusCode) {
      Kinds.push_back(Record.Kind);
    }
  }
  EXPECT_EQ(Kinds, (std::vector<std::string>{"protocol-install", "protocol-reinstall",
                                             "protocol-uninstall", "status-code"}));
  auto Codes = Events.Find(TraceKind::StatusCode);
  ASSERT_EQ(Codes.size(), 1u);
  EXPECT_EQ(Codes[0]["value"], 0x03051005u);
  EXPECT_EQ(Codes[0]["caller"], FormatGuid(ProtocolB));
}

} // namespace
} // namespace hostdxe::testing
