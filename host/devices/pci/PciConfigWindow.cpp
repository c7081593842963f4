// SPDX-License-Identifier: MIT
#include "host/devices/pci/PciConfigWindow.h"

namespace hostdxe {
namespace {

// Exposes the configuration spaces behind a set of root bridges as one memory-mapped window. The
// constructor registers the region, whose callbacks split each offset into bus, device, function
// and register, then forward the access to the matching space. Reads that nothing answers return
// all ones, and such writes are dropped.
struct ConfigAddress {
  std::uint8_t Bus;
  std::uint8_t Device;
  std::uint8_t Function;
  std::uint32_t Register;
};

ConfigAddress Decode(std::uint64_t Offset) {
  // Offset 0x1A3010 gives bus 1, device 20, function 3, register 0x010.
  return {static_cast<std::uint8_t>(Offset >> 20), static_cast<std::uint8_t>((Offset >> 15) & 0x1F),
          static_cast<std::uint8_t>((Offset >> 12) & 0x7),
          static_cast<std::uint32_t>(Offset & 0xFFF)};
}

std::uint64_t AllOnes(AccessWidth Width) {
  // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined; width 2 gives
  // 0xFFFF.
  return Width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * Width)) - 1;
}

} // namespace

PciConfigWindow::PciConfigWindow(HardwareBus &Bus, std::vector<PciRootBridge *> Roots,
                                 std::uint64_t Base)
    : Machine(Bus), Bridges(std::move(Roots)), WindowBase(Base) {
  // The callbacks capture this, so the region must not outlive the object; the destructor
  // unregisters it by the same base.
  Machine.RegisterMmioRegion(
      WindowBase, PciConfigWindowSize,
      {[this](std::uint64_t Offset, AccessWidth Width) { return Read(Offset, Width); },
       [this](std::uint64_t Offset, AccessWidth Width, std::uint64_t Value) {
         Write(Offset, Width, Value);
       }});
}

PciConfigWindow::~PciConfigWindow() {
  Machine.UnregisterMmioRegion(WindowBase);
}

PciConfigSpace *PciConfigWindow::Find(std::uint64_t Offset, std::uint32_t &Register) {
  const ConfigAddress Address = Decode(Offset);
  Register = Address.Register;
  for (PciRootBridge *Bridge : Bridges) {
    // The first bridge that knows the address wins.
    if (PciConfigSpace *Config = Bridge->ConfigAt(Address.Bus, Address.Device, Address.Function)) {
      return Config;
    }
  }
  return nullptr;
}

std::uint64_t PciConfigWindow::Read(std::uint64_t Offset, AccessWidth Width) {
  std::uint32_t Register = 0;
  PciConfigSpace *Config = Find(Offset, Register);
  std::uint64_t Value = 0;
  // Registers from 0x100 to 0xFFF decode but lie beyond the 256-byte space, so they also read as
  // all ones.
  if (Config == nullptr || EFI_ERROR(Config->Read(Width, Register, 1, Width, &Value))) {
    return AllOnes(Width);
  }
  return Value;
}

void PciConfigWindow::Write(std::uint64_t Offset, AccessWidth Width, std::uint64_t Value) {
  std::uint32_t Register = 0;
  if (PciConfigSpace *Config = Find(Offset, Register)) {
    Config->Write(Width, Register, 1, Width, &Value);
  }
}

} // namespace hostdxe
