// SPDX-License-Identifier: MIT
//
// The register block of the PCH SPI controller in front of one flash chip:
// hardware sequencing (status 04h, control 06h, flash address 08h, 64 data
// bytes from 10h), region registers (54h-7Fh, E0h-EFh) and the BIOS primary
// region (00h) taken from the chip's flash descriptor, software sequencing
// (status A0h, control A1h, opcode types A4h-A7h, opcode menu A8h-AFh), the
// descriptor's index and data registers (B4h, B8h) and the component
// capability registers (C4h, C8h). A cycle runs at once when its go bit is
// written: done is set, and so is the error bit when the chip refused it or
// it left the chip.
#pragma once

#include <array>
#include <cstdint>

#include "host/core/HardwareBus.h"
#include "host/devices/spi/FlashChip.h"

namespace hostdxe::spi {

class SpiControllerModel {
public:
  static constexpr std::uint64_t RegisterBlockSize = 0x1000;

  // StatusWritesLocked sets bit 11 of the status register and refuses
  // status writes.
  SpiControllerModel(FlashChip &Chip, bool StatusWritesLocked);

  std::uint64_t Read(std::uint64_t Offset, AccessWidth Width) const;
  void Write(std::uint64_t Offset, AccessWidth Width, std::uint64_t Value);

  // The BIOS region as the descriptor gives it (the whole chip without one).
  std::uint64_t BiosBase() const { return Bios.Base; }
  std::uint64_t BiosLimit() const { return Bios.Limit; }
  unsigned Cycles() const { return CycleCount; }

private:
  struct Range {
    std::uint64_t Base = 0;
    std::uint64_t Limit = 0;
  };
  std::uint32_t Register32(std::uint64_t Offset) const;
  void SetRegister32(std::uint64_t Offset, std::uint32_t Value);
  void LoadRegions();
  bool RunHardwareCycle(std::uint16_t Control);
  void RunSoftwareCycle(std::uint16_t Control);
  std::uint32_t DescriptorDword(std::uint32_t Index) const;
  bool ReadOnly(std::uint64_t Offset) const;

  FlashChip &Flash;
  bool StatusLocked;
  std::array<std::uint8_t, RegisterBlockSize> Registers{};
  Range Bios;
  bool HasDescriptor = false;
  unsigned CycleCount = 0;
};

} // namespace hostdxe::spi
