// SPDX-License-Identifier: MIT
#include "host/devices/pci/PciConfigWindow.h"

#include <gtest/gtest.h>

#include "host/core/Platform.h"

namespace hostdxe {
namespace {

constexpr std::uint64_t Function(std::uint8_t Bus, std::uint8_t Device, std::uint8_t Fn) {
  return DefaultPciConfigWindowBase + (std::uint64_t{Bus} << 20) + (std::uint64_t{Device} << 15) +
         (std::uint64_t{Fn} << 12);
}

TEST(PciConfigWindow, ShowsTheRootBridgesConfigurationSpaces) {
  Platform Host;
  VirtualClock Clock;
  HardwareBus Bus(Clock);
  PciDeviceDescription Spi;
  Spi.Device = 31;
  Spi.Function = 5;
  Spi.DeviceId = 0x7A24;
  Spi.BaseClass = 0x0C;
  Spi.SubClass = 0x80;
  // BAR0: the flash controller's register block at 0xFE010000.
  Spi.ConfigOverrides = {{0x10, 0x00}, {0x11, 0x00}, {0x12, 0x01}, {0x13, 0xFE}};
  PciRootBridge Root(Host.BootServices(), {0, 0, {Spi}});
  PciConfigWindow Window(Bus, {&Root});

  // Where the flash driver reads its register block address.
  EXPECT_EQ(Bus.MmioRead(0xC00FD010, 4), 0xFE010000u);
  EXPECT_EQ(Bus.MmioRead(Function(0, 31, 5), 2), 0x8086u);
  EXPECT_EQ(Bus.MmioRead(Function(0, 31, 5) + 0x0B, 1), 0x0Cu);
  EXPECT_EQ(Bus.MmioRead(Function(0, 31, 4), 4), 0xFFFFFFFFu);
  EXPECT_EQ(Bus.MmioRead(Function(0, 31, 5) + 0x400, 4), 0xFFFFFFFFu);

  // A write through the window is what the protocol reads, and the reverse.
  Bus.MmioWrite(Function(0, 31, 5) + 0x04, 2, 0x0006);
  std::uint16_t Command = 0;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Io = Root.Protocol();
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciWidthUint16, EFI_PCI_ADDRESS(0, 31, 5, 4), 1, &Command),
            EFI_SUCCESS);
  EXPECT_EQ(Command, 0x0006);
  // Identity registers do not take writes.
  Bus.MmioWrite(Function(0, 31, 5), 2, 0x1234);
  EXPECT_EQ(Bus.MmioRead(Function(0, 31, 5), 2), 0x8086u);
}

} // namespace
} // namespace hostdxe
