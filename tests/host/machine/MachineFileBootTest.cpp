// SPDX-License-Identifier: MIT
//
// Machine files as users write them, booted with the product drivers: the
// platform's factory set-up and the [setup] switches over it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/image/HostImageRegistry.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/MachineFile.h"
#include "tests/host/machine/MachineBootFixture.h"

namespace hostdxe::machine {
namespace {

class MachineFileBoot : public MachineBootTest {};

// No built-in shell either, so that nothing else can boot.
const char *const UsbStickOnly = R"(
[firmware_volume]
shell = false

[[pci]]
device = 0x14
class = 0x0C
subclass = 0x03
interface = 0x30

[[disk]]
controller = "usb"
pci_device = 0x14
port = 1
esp_loaders = ["EFI\\BOOT\\BOOTX64.EFI"]
)";

TEST_F(MachineFileBoot, AUsersMachineFileWithoutSetupBootsItsDisk) {
  MachineDescription Machine = ParseMachine(R"(
name = "my nvme box"
[[pci]]
device = 0x1D
class = 0x01
subclass = 0x08
interface = 0x02

[[disk]]
controller = "nvme"
pci_device = 0x1D
port = 1
esp_loaders = ["EFI\\BOOT\\BOOTX64.EFI"]
)",
                                            "mine.toml", ".");
  RunResult Result = Boot(Machine);
  ASSERT_FALSE(Result.Boots.empty());
  EXPECT_EQ(Result.Last().Outcome, BootOutcome::OsHandoff) << Result.Last().Detail;
  auto Handoffs = Result.Events.Find(TraceKind::OsHandoff);
  ASSERT_EQ(Handoffs.size(), 1u);
  EXPECT_EQ(Handoffs[0]["sha256"], ImageSha256(BuildOsLoaderImage("EFI\\BOOT\\BOOTX64.EFI")));
}

TEST_F(MachineFileBoot, TheUsbSwitchOfSetupDecidesWhetherAStickBoots) {
  RunResult On = Boot(ParseMachine(UsbStickOnly, "stick.toml", "."));
  EXPECT_EQ(On.Last().Outcome, BootOutcome::OsHandoff) << On.Last().Detail;
  std::filesystem::remove_all(Nvram);
  std::filesystem::create_directories(Nvram);
  RunResult Off = Boot(ParseMachine(std::string(UsbStickOnly) + "[setup]\nusb_devices = false\n",
                                    "stick.toml", "."));
  EXPECT_EQ(Off.Last().Outcome, BootOutcome::Returned) << Off.Last().Detail;
}

TEST_F(MachineFileBoot, TheDesktopBootsDebianFromItsSsdNotFromTheStick) {
  RunResult Result =
      Boot(LoadMachineFile(std::filesystem::path(HOSTDXE_SOURCE_DIR) / "machines/desktop.toml"));
  auto Handoffs = Result.Events.Find(TraceKind::OsHandoff);
  ASSERT_EQ(Handoffs.size(), 1u) << Result.Last().Detail;
  // Both disks hold an EFI system partition; each has a GUID of its own, so
  // the debian option's HD() node names the SSD's.
  EXPECT_EQ(Handoffs[0]["sha256"], ImageSha256(BuildOsLoaderImage("EFI\\debian\\shimx64.efi")));
}

} // namespace
} // namespace hostdxe::machine
