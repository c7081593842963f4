// SPDX-License-Identifier: MIT
//
// A machine's whole PCI side, built from its description: a root bridge
// handle per PciRoot, the PCI bus driver over all of them, and (given the
// machine's hardware bus) the configuration window of segment 0. Nothing is
// connected here: the boot flow connects the root bridges.
#pragma once

#include <memory>
#include <vector>

#include "host/devices/pci/PciBusDriver.h"
#include "host/devices/pci/PciConfigWindow.h"
#include "host/devices/pci/PciRootBridge.h"

namespace hostdxe {

class PciTopology {
public:
  // ParentImage: the image that option-ROM images are loaded under. Throws
  // std::runtime_error (or std::invalid_argument from the hardware bus) when
  // a part cannot be installed.
  PciTopology(EFI_SYSTEM_TABLE *System, std::vector<PciRootBridgeDescription> Roots,
              EFI_HANDLE ParentImage, HardwareBus *Bus = nullptr);

  const std::vector<std::unique_ptr<PciRootBridge>> &RootBridges() const { return Bridges; }
  PciBusDriver &BusDriver() { return *Driver; }

private:
  // Declared in the order they are built; destroyed the other way round,
  // so the bus driver lets go of the children before the bridges go.
  std::vector<std::unique_ptr<PciRootBridge>> Bridges;
  std::unique_ptr<PciConfigWindow> Window;
  std::unique_ptr<PciBusDriver> Driver;
};

} // namespace hostdxe
