// SPDX-License-Identifier: MIT
#include "host/devices/spi/SpiFlash.h"

#include <algorithm>

namespace hostdxe::spi {

namespace {

// Assembles the flash device and connects it to the bus. The image supplies the bytes, the chip
// works on them, and the controller reads the descriptor from the chip as it is built, so they are
// created in that order and destroyed in reverse. Two regions are then registered: the
// controller's registers, and a window whose size follows from the BIOS region the controller
// found. PciFunctions needs no instance and describes the matching PCI functions from the same
// description.
constexpr std::uint64_t FourGiB = 0x100000000ull;
constexpr std::uint64_t MaximumWindow = 16ull << 20;
constexpr std::uint16_t BiosControl = 0xDC;
constexpr std::uint8_t TopSwapBit = 0x10;

// A file wins over given contents, and the default layout is used when neither is set. Given
// contents are copied, so the description need not outlive the device.
std::unique_ptr<FlashImage> OpenImage(const SpiFlashDescription &Description) {
  if (Description.ImageFile) {
    return std::make_unique<FlashImage>(*Description.ImageFile, Description.Chip.Size);
  }
  if (Description.Contents) {
    return std::make_unique<FlashImage>(*Description.Contents);
  }
  return std::make_unique<FlashImage>(Description.Chip.Size);
}

} // namespace

SpiFlash::SpiFlash(HardwareBus &Bus, const SpiFlashDescription &Description)
    : Machine(Bus), RegisterBase(Description.RegisterBase), Image(OpenImage(Description)) {
  Flash = std::make_unique<FlashChip>(Description.Chip, Image->Bytes());
  Registers = std::make_unique<SpiControllerModel>(*Flash, Description.StatusWritesLocked);
  Machine.RegisterMmioRegion(
      RegisterBase, SpiControllerModel::RegisterBlockSize,
      {[this](std::uint64_t Offset, AccessWidth Width) { return Registers->Read(Offset, Width); },
       [this](std::uint64_t Offset, AccessWidth Width, std::uint64_t Value) {
         Registers->Write(Offset, Width, Value);
       }});
  // The processor reads the top of the BIOS region just below 4 GiB.
  const std::uint64_t BiosLimit = Registers->BiosLimit();
  // A BIOS region of 0x800000 to 0xFFFFFF gives an 8 MiB window at 0xFF800000; a 32 MiB region is
  // cut to 16 MiB at 0xFF000000.
  const std::uint64_t WindowSize = std::min(MaximumWindow, BiosLimit - Registers->BiosBase() + 1);
  WindowBase = FourGiB - WindowSize;
  Machine.RegisterMmioRegion(
      WindowBase, WindowSize,
      {[this, BiosLimit, WindowSize](std::uint64_t Offset, AccessWidth Width) {
         std::span<const std::uint8_t> Bytes = Flash->Contents();
         // Aligns the window's end with the region's end, so the byte at 0xFFFFFFFF is the one at
         // BiosLimit. Reading Contents directly bypasses the busy check, and window reads leave
         // the status countdown alone.
         const std::uint64_t Linear = BiosLimit + 1 - WindowSize + Offset;
         std::uint64_t Value = 0;
         for (unsigned Byte = 0; Byte < Width && Linear + Byte < Bytes.size(); Byte++) {
           Value |= static_cast<std::uint64_t>(Bytes[Linear + Byte]) << (8 * Byte);
         }
         return Value;
       },
       [](std::uint64_t, AccessWidth, std::uint64_t) {}});
}

SpiFlash::~SpiFlash() {
  // The handlers capture this, so both regions must leave the bus before the members they use are
  // destroyed.
  Machine.UnregisterMmioRegion(WindowBase);
  Machine.UnregisterMmioRegion(RegisterBase);
}

std::vector<PciDeviceDescription> SpiFlash::PciFunctions(const SpiFlashDescription &Description) {
  const std::uint8_t Control = Description.TopSwap ? TopSwapBit : 0;
  PciDeviceDescription Lpc;
  Lpc.Device = 31;
  Lpc.Function = 0;
  Lpc.DeviceId = 0x7A06;
  Lpc.BaseClass = 0x06;
  Lpc.SubClass = 0x01;
  Lpc.Embedded = true;
  Lpc.ConfigOverrides[BiosControl] = Control;
  PciDeviceDescription Spi;
  Spi.Device = 31;
  Spi.Function = 5;
  Spi.DeviceId = 0x7A24;
  Spi.BaseClass = 0x0C;
  Spi.SubClass = 0x80;
  Spi.Embedded = true;
  for (unsigned Byte = 0; Byte < 4; Byte++) {
    // Stores BAR 0 low byte first: 0xFE010000 becomes 00, 00, 01, FE at 10h to 13h.
    Spi.ConfigOverrides[static_cast<std::uint16_t>(0x10 + Byte)] =
        static_cast<std::uint8_t>(Description.RegisterBase >> (8 * Byte));
  }
  Spi.ConfigOverrides[BiosControl] = Control;
  return {Lpc, Spi};
}

} // namespace hostdxe::spi
