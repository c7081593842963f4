// SPDX-License-Identifier: MIT
//
// BootSelect's flash code against the host's SPI controller and flash chip
// models: the two PCI functions on a root bridge behind the configuration
// window, the controller's registers and the BIOS window on the hardware
// bus, and BIOS Guard switched on or off through the MSRs.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "bootselect/flash/FlashIdentify.h"
#include "bootselect/flash/FlashPart.h"
#include "bootselect/flash/FlashSetup.h"
#include "common/ModuleGlobals.h"
#include "host/devices/pci/PciConfigWindow.h"
#include "host/devices/pci/PciRootBridge.h"
#include "host/devices/spi/SpiFlash.h"
#include "tests/support/FirmwareHost.h"

namespace hostdxe::testing {

inline constexpr std::uint64_t BiosGuardAvailable = 1ull << 35;
inline constexpr std::uint64_t BiosGuardEnabled = 1ull << 1;

class SpiFlashTest : public ::testing::Test {
protected:
  SpiFlashTest() { InitializeModuleGlobals(Firmware.ImageHandle(), Firmware.SystemTable()); }

  // Builds the flash of Description and runs the driver's flash set-up.
  void Attach(const spi::SpiFlashDescription &Description) {
    Flash.reset();
    Window.reset();
    Bridge.reset();
    PciRootBridgeDescription Root;
    Root.Devices = spi::SpiFlash::PciFunctions(Description);
    Bridge = std::make_unique<PciRootBridge>(Firmware.SystemTable()->BootServices, Root);
    Window = std::make_unique<PciConfigWindow>(Firmware.Hardware(),
                                               std::vector<PciRootBridge *>{Bridge.get()});
    Flash = std::make_unique<spi::SpiFlash>(Firmware.Hardware(), Description);
    SetUpFlashAccess();
  }
  void AttachChip(std::uint32_t JedecId, std::uint64_t Size = 16ull << 20) {
    spi::SpiFlashDescription Description;
    Description.Chip.JedecId = JedecId;
    Description.Chip.Size = Size;
    Attach(Description);
  }
  void SetBiosGuard(bool Available, bool Enabled) {
    Firmware.Hardware().WriteMsr(0xCE, Available ? BiosGuardAvailable : 0);
    Firmware.Hardware().WriteMsr(0x110, Enabled ? BiosGuardEnabled : 0);
  }
  // The operations of the SPI part descriptor the providers handed out.
  const FLASH_OPERATIONS &Operations() const {
    return static_cast<const SPI_PART_DESCRIPTOR *>(mFlashInterface)->Operations;
  }

  FirmwareHost Firmware;
  std::unique_ptr<PciRootBridge> Bridge;
  std::unique_ptr<PciConfigWindow> Window;
  std::unique_ptr<spi::SpiFlash> Flash;
};

} // namespace hostdxe::testing
