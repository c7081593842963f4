// SPDX-License-Identifier: MIT
//
// The memory-mapped configuration window of a PCI segment: one 4 KiB page
// per function at Base + (Bus << 20 | Device << 15 | Function << 12), the
// way firmware reaches configuration space through common/HardwareAccess.h
// without the root bridge protocol (the flash controller's register block
// address is read at 0xC00FD010, bus 0 device 31 function 5 register 0x10).
// It shows the same configuration spaces as the protocols. Absent functions
// and registers past the 256-byte header read as all ones and ignore writes.
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/HardwareBus.h"
#include "host/devices/pci/PciRootBridge.h"

namespace hostdxe {

inline constexpr std::uint64_t DefaultPciConfigWindowBase = 0xC0000000;
inline constexpr std::uint64_t PciConfigWindowSize = 256ull << 20; // 256 buses

class PciConfigWindow {
public:
  // Registers the window of the root bridges' functions (those of one
  // segment) on Bus; throws std::invalid_argument when it overlaps a region
  // already there. Bus and the bridges must outlive it.
  PciConfigWindow(HardwareBus &Bus, std::vector<PciRootBridge *> Roots,
                  std::uint64_t Base = DefaultPciConfigWindowBase);
  ~PciConfigWindow();
  PciConfigWindow(const PciConfigWindow &) = delete;
  PciConfigWindow &operator=(const PciConfigWindow &) = delete;

private:
  PciConfigSpace *Find(std::uint64_t Offset, std::uint32_t &Register);
  std::uint64_t Read(std::uint64_t Offset, AccessWidth Width);
  void Write(std::uint64_t Offset, AccessWidth Width, std::uint64_t Value);

  HardwareBus &Machine;
  std::vector<PciRootBridge *> Bridges;
  std::uint64_t WindowBase;
};

} // namespace hostdxe
