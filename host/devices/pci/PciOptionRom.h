// SPDX-License-Identifier: MIT
//
// Builds the expansion ROM of a PCI device from its EFI images: each image
// gets a ROM header (0xAA55, EFI signature 0x0EF1, subsystem and machine of
// the image) and a PCI data structure ("PCIR", code type 3 for EFI), padded
// to 512-byte blocks; the last one carries the last-image indicator. A device
// with a legacy ROM gets a one-block real-mode image (code type 0) first.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/devices/pci/PciDescription.h"

namespace hostdxe {

struct PciRomLayout {
  std::vector<std::uint8_t> Rom;
  // Byte ranges [Start, End] of each EFI image's ROM block, in image order.
  struct Range {
    std::uint64_t Start;
    std::uint64_t End;
  };
  std::vector<Range> Images;
};

PciRomLayout BuildPciOptionRom(const PciDeviceDescription &Device);

} // namespace hostdxe
