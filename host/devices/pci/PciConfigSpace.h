// SPDX-License-Identifier: MIT
//
// The 256-byte configuration space of one PCI function, built from its
// description. Reads and writes are checked against the space; only the
// registers software may change (command, BARs, expansion ROM base,
// interrupt line) take writes.
#pragma once

#include <array>
#include <cstdint>

#include "host/devices/pci/PciDescription.h"
#include "uefi/Status.h"

namespace hostdxe {

class PciConfigSpace {
public:
  static constexpr std::uint32_t Size = 256;

  explicit PciConfigSpace(const PciDeviceDescription &Device);

  // Width in bytes: 1, 2, 4 or 8. Count accesses of Width bytes from Offset
  // (Stride 0 repeats one register, as FIFO accesses do).
  // Returns EFI_SUCCESS; EFI_INVALID_PARAMETER for a bad width or NULL
  // buffer; EFI_UNSUPPORTED when the access leaves the space.
  EFI_STATUS Read(std::uint32_t Width, std::uint64_t Offset, std::uint64_t Count,
                  std::uint32_t Stride, void *Buffer) const;
  EFI_STATUS Write(std::uint32_t Width, std::uint64_t Offset, std::uint64_t Count,
                   std::uint32_t Stride, const void *Buffer);

  std::uint8_t Byte(std::uint32_t Offset) const { return Bytes[Offset % Size]; }
  void SetCommandBits(std::uint16_t Set, std::uint16_t Clear);

private:
  static bool Writable(std::uint32_t Offset);
  std::array<std::uint8_t, Size> Bytes{};
};

} // namespace hostdxe
