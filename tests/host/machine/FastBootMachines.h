// SPDX-License-Identifier: MIT
//
// The default machine with the platform's fast-boot modules, booting its
// SSD's UEFI loader or, through the compatibility BIOS, the SSD itself.
#pragma once

#include <cstddef>

#include "host/devices/platform/fastboot/FastBootPlatform.h"
#include "host/machine/DefaultMachine.h"

namespace hostdxe::machine {

// The default machine with fast boot, its class order putting network
// options last so that the SSD's loader is the first option of BootOrder.
inline MachineDescription MachineWithFastBoot(bool SkipBootFlowService = true) {
  constexpr std::size_t SetupNetworkLastOffset = 3919;
  MachineDescription Machine = DefaultMachine();
  for (VariableSetting &Setting : Machine.DefaultVariables) {
    if (Setting.Name == u"Setup") {
      Setting.Data[SetupNetworkLastOffset] = 2;
    }
  }
  platform::FastBootDescription FastBoot;
  FastBoot.SkipBootFlowService = SkipBootFlowService;
  Machine.FastBoot = FastBoot;
  return Machine;
}

// The default machine booting its SSD through the compatibility BIOS: the
// hard disk boots first, a CD-ROM drive second, and a network entry is not
// prioritized.
inline MachineDescription LegacyFastBootMachine() {
  constexpr std::size_t SetupBootFilterOffset = 0xD97;
  MachineDescription Machine = MachineWithFastBoot();
  for (VariableSetting &Setting : Machine.DefaultVariables) {
    if (Setting.Name == u"Setup") {
      Setting.Data.at(SetupBootFilterOffset) = 1; // legacy devices only
    }
  }
  legacy::LegacyBiosDescription Bios;
  legacy::BbsEntryDescription Disk;
  Disk.BootPriority = 0;
  Disk.Device = 0x17;
  Disk.Description = "HOSTDXE SSD 256GB";
  legacy::BbsEntryDescription Cd;
  Cd.DeviceType = 0x03;
  Cd.BootPriority = 1;
  Cd.Device = 0x17;
  Cd.Description = "SATA CD-ROM";
  legacy::BbsEntryDescription Network;
  Network.DeviceType = 0x80;
  Network.Device = 0x1F;
  Network.Function = 6;
  Network.Class = 0x02;
  Network.SubClass = 0x00;
  Network.Description = "PXE boot";
  Bios.Entries = {Disk, Cd, Network};
  Machine.LegacyBios = Bios;
  return Machine;
}

} // namespace hostdxe::machine
