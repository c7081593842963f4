// SPDX-License-Identifier: MIT
//
// The default machine grown for the whole-boot benchmarks: its SATA disk
// replaced by a number of drives on SATA controllers of 32 ports each, and
// a number of stored boot options, all listed in BootOrder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/machine/DefaultMachine.h"
#include "uefi/LoadOption.h"

namespace hostdxe::machine {

inline constexpr unsigned DrivesPerController = 32;

// A load option for \EFI\BOOT\BOOTX64.EFI as a bare file path, the form an
// OS tool may leave behind.
inline std::vector<std::uint8_t> StoredBenchOption(unsigned Number) {
  std::u16string Description = u"stored option " + std::u16string(1, u'A' + Number % 26);
  std::u16string File = u"\\EFI\\BOOT\\BOOTX64.EFI";
  std::vector<std::uint8_t> Path = {0x04, 0x04, 0, 0};
  const std::size_t FileBytes = (File.size() + 1) * 2;
  Path[2] = static_cast<std::uint8_t>(4 + FileBytes);
  Path.resize(4 + FileBytes, 0);
  std::memcpy(Path.data() + 4, File.data(), File.size() * 2);
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  std::vector<std::uint8_t> Option(sizeof(EFI_LOAD_OPTION_HEADER));
  const UINT32 Attributes = LOAD_OPTION_ACTIVE;
  std::memcpy(Option.data(), &Attributes, 4);
  Option[4] = static_cast<std::uint8_t>(Path.size());
  Option[5] = static_cast<std::uint8_t>(Path.size() >> 8);
  const auto *Text = reinterpret_cast<const std::uint8_t *>(Description.c_str());
  Option.insert(Option.end(), Text, Text + (Description.size() + 1) * 2);
  Option.insert(Option.end(), Path.begin(), Path.end());
  return Option;
}

// The default machine with Disks drives (at least one) and StoredOptions
// Boot#### options in BootOrder; with none, the store holds no BootOrder.
inline MachineDescription LargeMachine(unsigned Disks, unsigned StoredOptions) {
  constexpr EFI_GUID GlobalGuid = EFI_GLOBAL_VARIABLE;
  MachineDescription Machine = DefaultMachine();
  Machine.Name =
      std::to_string(Disks) + " disks, " + std::to_string(StoredOptions) + " stored options";
  // Every drive shares one disk image: the boot only reads it.
  std::shared_ptr<storage::BlockDevice> Disk;
  for (const auto &Controller : Machine.StorageControllers) {
    if (Controller.Kind == storage::ControllerKind::Ahci) {
      Disk = Controller.Drives.front().Disk;
    }
  }
  std::erase_if(Machine.StorageControllers, [](const auto &Controller) {
    return Controller.Kind == storage::ControllerKind::Ahci;
  });
  const unsigned Controllers = (Disks + DrivesPerController - 1) / DrivesPerController;
  for (unsigned Index = 0; Index < Controllers; Index++) {
    const std::uint8_t Device = static_cast<std::uint8_t>(0x17 + Index);
    if (Index > 0) {
      PciDeviceDescription Pci;
      Pci.Device = Device;
      Pci.BaseClass = 0x01;
      Pci.SubClass = 0x06;
      Pci.ProgrammingInterface = 0x01;
      Machine.RootBridges.front().Devices.push_back(Pci);
    }
    storage::StorageControllerDescription Sata;
    Sata.Location = {0, 0, Device, 0};
    Sata.Kind = storage::ControllerKind::Ahci;
    for (unsigned Port = 0;
         Port < DrivesPerController && Index * DrivesPerController + Port < Disks; Port++) {
      storage::AttachedDrive Drive;
      Drive.Disk = Disk;
      Drive.Port = static_cast<std::uint16_t>(Port);
      Drive.Serial = "HDXBENCH" + std::to_string(Index * DrivesPerController + Port);
      Drive.Model = "HOSTDXE SSD";
      Sata.Drives.push_back(std::move(Drive));
    }
    Machine.StorageControllers.push_back(std::move(Sata));
  }
  if (StoredOptions == 0) {
    return Machine;
  }
  std::vector<std::uint8_t> Order;
  for (unsigned Number = 0; Number < StoredOptions; Number++) {
    char Name[16];
    std::snprintf(Name, sizeof(Name), "Boot%04X", Number);
    std::u16string VariableName(Name, Name + std::strlen(Name));
    Machine.InitialVariables.push_back({VariableName, GlobalGuid, 7, StoredBenchOption(Number)});
    Order.push_back(static_cast<std::uint8_t>(Number));
    Order.push_back(static_cast<std::uint8_t>(Number >> 8));
  }
  Machine.InitialVariables.push_back({u"BootOrder", GlobalGuid, 7, Order});
  return Machine;
}

} // namespace hostdxe::machine
