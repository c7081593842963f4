// SPDX-License-Identifier: MIT
#include "host/devices/pci/PciConfigWindow.h"

namespace hostdxe {
namespace {

struct ConfigAddress {
  std::uint8_t Bus;
  std::uint8_t Device;
  std::uint8_t Function;
  std::uint32_t Register;
};

ConfigAddress Decode(std::uint64_t Offset) {
  return {static_cast<std::uint8_t>(Offset >> 20), static_cast<std::uint8_t>((Offset >> 15) & 0x1F),
          static_cast<std::uint8_t>((Offset >> 12) & 0x7),
          static_cast<std::uint32_t>(Offset & 0xFFF)};
}

std::uint64_t AllOnes(AccessWidth Width) {
  return Width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * Width)) - 1;
}

} // namespace

PciConfigWindow::PciConfigWindow(HardwareBus &Bus, PciRootBridge &Root, std::uint64_t Base)
    : Machine(Bus), Bridge(Root), WindowBase(Base) {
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

std::uint64_t PciConfigWindow::Read(std::uint64_t Offset, AccessWidth Width) {
  const ConfigAddress Address = Decode(Offset);
  PciConfigSpace *Config = Bridge.ConfigAt(Address.Bus, Address.Device, Address.Function);
  std::uint64_t Value = 0;
  if (Config == nullptr || EFI_ERROR(Config->Read(Width, Address.Register, 1, Width, &Value))) {
    return AllOnes(Width);
  }
  return Value;
}

void PciConfigWindow::Write(std::uint64_t Offset, AccessWidth Width, std::uint64_t Value) {
  const ConfigAddress Address = Decode(Offset);
  if (PciConfigSpace *Config = Bridge.ConfigAt(Address.Bus, Address.Device, Address.Function)) {
    Config->Write(Width, Address.Register, 1, Width, &Value);
  }
}

} // namespace hostdxe
