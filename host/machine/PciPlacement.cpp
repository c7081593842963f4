// SPDX-License-Identifier: MIT
#include "host/machine/PciPlacement.h"

#include <cstdio>
#include <string>

namespace hostdxe::machine {

namespace {

bool Matches(int Wanted, std::uint8_t Value) {
  return Wanted < 0 || Wanted == Value;
}

std::string ClassText(const PciClass &Class) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%02X", Class.Base);
  std::string Out = Text;
  for (int Part : {Class.Sub, Class.Interface}) {
    if (Part >= 0) {
      std::snprintf(Text, sizeof Text, "/%02X", Part);
      Out += Text;
    }
  }
  return Out;
}

} // namespace

storage::PciLocation ReadPciLocation(TableReader &Reader, const char *What) {
  storage::PciLocation Location;
  Location.Bus = Reader.Integer<std::uint8_t>("pci_bus", 0, 255).value_or(0);
  auto Device = Reader.Integer<std::uint8_t>("pci_device", 0, 31);
  if (!Device) {
    Reader.Fail("pci_device", nullptr, std::string(What) + "'s PCI device number");
  }
  Location.Device = *Device;
  Location.Function = Reader.Integer<std::uint8_t>("pci_function", 0, 7).value_or(0);
  return Location;
}

const PciDeviceDescription *PciDeviceAt(const MachineDescription &Machine,
                                        const storage::PciLocation &Location) {
  for (const PciRootBridgeDescription &Bridge : Machine.RootBridges) {
    for (const PciDeviceDescription &Device : Bridge.Devices) {
      if (Device.Bus == Location.Bus && Device.Device == Location.Device &&
          Device.Function == Location.Function) {
        return &Device;
      }
    }
  }
  return nullptr;
}

void RequirePciDevice(TableReader &Reader, const toml::table &Table,
                      const MachineDescription &Machine, const storage::PciLocation &Location,
                      const PciClass &Class) {
  const PciDeviceDescription *Device = PciDeviceAt(Machine, Location);
  char Text[192];
  if (Device == nullptr) {
    std::snprintf(Text, sizeof Text,
                  "the location of a [[pci]] device that is %s (none is at %02X:%02X.%X)",
                  Class.What, Location.Bus, Location.Device, Location.Function);
    Reader.Fail("pci_device", Table.get("pci_device"), Text);
  }
  if (Matches(Class.Base, Device->BaseClass) && Matches(Class.Sub, Device->SubClass) &&
      Matches(Class.Interface, Device->ProgrammingInterface)) {
    return;
  }
  std::snprintf(Text, sizeof Text, "%s: the [[pci]] device there has class %02X/%02X/%02X, not %s",
                Class.What, Device->BaseClass, Device->SubClass, Device->ProgrammingInterface,
                ClassText(Class).c_str());
  Reader.Fail("pci_device", Table.get("pci_device"), Text);
}

} // namespace hostdxe::machine
