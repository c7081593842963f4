// SPDX-License-Identifier: MIT
//
// What the machine attaches to its disk controllers: for each PCI function
// (by its location) the kind of controller and the drives behind it, with
// the identity the drives report (serial, model). The controller drivers
// look their PCI I/O handle's location up here; a PCI device of a disk
// class without an entry has no drives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/devices/storage/BlockDevice.h"

namespace hostdxe::storage {

// Raid: a SATA controller in RAID mode (class 01h/04h).
enum class ControllerKind { Ahci, Ide, Nvme, Xhci, Raid };

// The drive positions a controller of each kind has, as the hardware bounds
// them: AHCI (and a RAID controller's SATA ports) 32 ports, one bit each in
// the HBA's ports-implemented register; IDE two channels of two devices;
// NVMe namespace ids from 1 (0 names no namespace) to 1024, more than a
// controller offers; a USB root port is one byte of the USB() node.
struct PortRange {
  std::uint16_t First;
  std::uint16_t Last;
  const char *What; // "an AHCI port", for messages
};
inline PortRange PortsOf(ControllerKind Kind) {
  switch (Kind) {
  case ControllerKind::Ahci:
    return {0, 31, "an AHCI port"};
  case ControllerKind::Raid:
    return {0, 31, "a RAID controller's SATA port"};
  case ControllerKind::Ide:
    return {0, 3, "an IDE channel x 2 + device"};
  case ControllerKind::Nvme:
    return {1, 1024, "an NVMe namespace id"};
  case ControllerKind::Xhci:
    break;
  }
  return {0, 255, "a USB root port"};
}

// The drives a machine holds at most, on all its controllers together.
inline constexpr std::size_t MaximumDrives = 256;

struct PciLocation {
  std::uint32_t Segment = 0;
  std::uint8_t Bus = 0;
  std::uint8_t Device = 0;
  std::uint8_t Function = 0;
  bool operator==(const PciLocation &) const = default;
};

struct AttachedDrive {
  // The medium; nullptr for a removable drive without one.
  std::shared_ptr<BlockDevice> Disk;
  // AHCI: the HBA port. IDE: channel * 2 + device (0 primary master ...
  // 3 secondary slave). NVMe: the namespace id. USB: the root port.
  std::uint16_t Port = 0;
  std::string Serial;
  std::string Model = "HOSTDXE DISK";
  std::string Firmware = "1.0";
  bool Removable = false;
  bool Atapi = false;                   // IDE/AHCI: a packet device (CD/DVD)
  std::array<std::uint8_t, 8> Eui64{};  // NVMe: as stored in the NVMe node
  std::uint16_t UsbVendorId = 0x0781;   // USB
  std::uint16_t UsbProductId = 0x5567;  // USB
  std::string Manufacturer = "hostdxe"; // USB
};

struct StorageControllerDescription {
  PciLocation Location;
  ControllerKind Kind = ControllerKind::Ahci;
  std::string Serial; // NVMe: the controller's serial number
  std::string Model = "HOSTDXE NVME";
  std::vector<AttachedDrive> Drives;
};

class StorageControllers {
public:
  void Add(StorageControllerDescription Controller) {
    Controllers.push_back(std::move(Controller));
  }
  const StorageControllerDescription *Find(const PciLocation &Location, ControllerKind Kind) const {
    for (const auto &Controller : Controllers) {
      if (Controller.Location == Location && Controller.Kind == Kind) {
        return &Controller;
      }
    }
    return nullptr;
  }

private:
  // A deque, so that descriptions handed to running drivers stay in place
  // when more are added.
  std::deque<StorageControllerDescription> Controllers;
};

} // namespace hostdxe::storage
