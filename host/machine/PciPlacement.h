// SPDX-License-Identifier: MIT
//
// What a machine file's tables place on its PCI bus: a disk, keyboard,
// network or display table names the [[pci]] device it belongs to, which
// must be there and be of the class that table needs; a device a table adds
// itself (an ISA bridge) takes an address no other device has.
#pragma once

#include <cstdint>

#include "host/devices/storage/StorageControllers.h"
#include "host/machine/MachineDescription.h"
#include "host/machine/TableReader.h"

namespace hostdxe::machine {

// A class code (base, sub, programming interface; -1 for any) and what a
// device of it is ("a network controller").
struct PciClass {
  int Base;
  int Sub;
  int Interface;
  const char *What;
};

inline constexpr PciClass XhciClass{0x0C, 0x03, 0x30, "a USB (xHCI) controller"};
inline constexpr PciClass NetworkClass{0x02, -1, -1, "a network controller"};
inline constexpr PciClass DisplayClass{0x03, -1, -1, "a display controller"};

// The pci_bus (default 0), pci_device (required; What names the device in
// the message: "the network controller") and pci_function (default 0) keys
// of a table that hangs below a PCI device.
storage::PciLocation ReadPciLocation(TableReader &Reader, const char *What);

// The [[pci]] device at Location must exist and have Class; fails on the
// table's pci_device key, saying what is there instead.
void RequirePciDevice(TableReader &Reader, const toml::table &Table,
                      const MachineDescription &Machine, const storage::PciLocation &Location,
                      const PciClass &Class);

// The PCI device at Location, or null.
const PciDeviceDescription *PciDeviceAt(const MachineDescription &Machine,
                                        const storage::PciLocation &Location);

} // namespace hostdxe::machine
