// SPDX-License-Identifier: MIT
#include "host/devices/pci/PciTopology.h"

namespace hostdxe {

// Creates the bridges, then the optional window, then the bus driver, each later part working on
// raw pointers to the bridges. Those pointers survive growth of the Bridges vector because it
// holds unique_ptrs, not the bridge objects themselves.
PciTopology::PciTopology(EFI_SYSTEM_TABLE *System, std::vector<PciRootBridgeDescription> Roots,
                         EFI_HANDLE ParentImage, HardwareBus *Bus) {
  std::vector<PciRootBridge *> All;
  std::vector<PciRootBridge *> SegmentZero;
  for (PciRootBridgeDescription &Root : Roots) {
    Bridges.push_back(std::make_unique<PciRootBridge>(System->BootServices, std::move(Root)));
    All.push_back(Bridges.back().get());
    if (Bridges.back()->Description().Segment == 0) {
      SegmentZero.push_back(Bridges.back().get());
    }
  }
  if (Bus != nullptr) {
    Window = std::make_unique<PciConfigWindow>(*Bus, SegmentZero);
  }
  Driver = std::make_unique<PciBusDriver>(System, All, ParentImage);
}

} // namespace hostdxe
