// SPDX-License-Identifier: MIT
//
// A machine's SPI flash as the processor sees it: the PCH SPI controller at
// bus 0, device 31, function 5 (its register block at the address of its
// BAR 0), the LPC bridge at function 0 beside it (both with the BIOS-control
// byte at DCh, top swap in bit 4), the flash chip behind the controller, and
// the BIOS region mapped just below 4 GiB (its top 16 MiB at most).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "host/core/HardwareBus.h"
#include "host/devices/pci/PciDescription.h"
#include "host/devices/spi/FlashChip.h"
#include "host/devices/spi/FlashImage.h"
#include "host/devices/spi/SpiControllerModel.h"

namespace hostdxe::spi {

struct SpiFlashDescription {
  FlashChipDescription Chip;
  // The chip's contents; without a file they live in memory only. A file
  // that does not exist yet is created with the default layout.
  std::optional<std::filesystem::path> ImageFile;
  // Instead of a file: the chip's first contents (Chip.Size bytes).
  std::optional<std::vector<std::uint8_t>> Contents;
  std::uint32_t RegisterBase = 0xFE010000;
  bool TopSwap = false;
  bool StatusWritesLocked = false;
  // The BIOS Guard service and its SMM update handler.
  bool BiosGuard = false;
};

class SpiFlash {
public:
  // Registers the controller's registers and the BIOS window on Bus; throws
  // std::runtime_error (a bad image file) or std::invalid_argument (an
  // overlapping region).
  SpiFlash(HardwareBus &Bus, const SpiFlashDescription &Description);
  ~SpiFlash();
  SpiFlash(const SpiFlash &) = delete;
  SpiFlash &operator=(const SpiFlash &) = delete;

  // The two PCI functions the root bridge carries for it.
  static std::vector<PciDeviceDescription> PciFunctions(const SpiFlashDescription &Description);

  FlashChip &Chip() { return *Flash; }
  SpiControllerModel &Controller() { return *Registers; }
  std::uint64_t BiosWindowBase() const { return WindowBase; }

private:
  HardwareBus &Machine;
  std::uint32_t RegisterBase;
  std::unique_ptr<FlashImage> Image;
  std::unique_ptr<FlashChip> Flash;
  std::unique_ptr<SpiControllerModel> Registers;
  std::uint64_t WindowBase = 0;
};

} // namespace hostdxe::spi
