// SPDX-License-Identifier: MIT
//
// A machine's SATA controller put in RAID mode (class 01h/04h), as a RAID
// set-up in the platform's set-up screen leaves it: the RAID driver, not the
// AHCI one, then drives its disks.
#pragma once

#include "host/machine/MachineDescription.h"

namespace hostdxe::machine {

inline void PutSataInRaidMode(MachineDescription &Machine) {
  for (PciDeviceDescription &Device : Machine.RootBridges[0].Devices) {
    if (Device.BaseClass == 0x01 && Device.SubClass == 0x06) {
      Device.SubClass = 0x04;
      Device.ProgrammingInterface = 0;
    }
  }
  for (storage::StorageControllerDescription &Controller : Machine.StorageControllers) {
    if (Controller.Kind == storage::ControllerKind::Ahci) {
      Controller.Kind = storage::ControllerKind::Raid;
    }
  }
}

} // namespace hostdxe::machine
