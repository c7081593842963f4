// SPDX-License-Identifier: MIT
//
// What a machine's PCI topology is made of: root bridges, each with the
// devices behind it. The machine builder fills these value types; the root
// bridge and bus driver models build their protocols from them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace hostdxe {

// How the path of an option-ROM image is formed below its PCI device:
// Offset(start, end) within the ROM, or MemoryMapped(type, start, end) at the
// address where the platform keeps the ROM.
enum class PciRomPathKind { RelativeOffset, MemoryMapped };

struct PciOptionRomImage {
  std::vector<std::uint8_t> EfiImage; // a PE32+ image (for example host-backed)
  PciRomPathKind PathKind = PciRomPathKind::RelativeOffset;
  // Only for MemoryMapped paths: where the ROM's first byte lies.
  std::uint64_t MemoryMappedBase = 0xFFF00000;
};

struct PciDeviceDescription {
  std::uint8_t Bus = 0;
  std::uint8_t Device = 0;
  std::uint8_t Function = 0;
  std::uint16_t VendorId = 0x8086;
  std::uint16_t DeviceId = 0;
  std::uint8_t RevisionId = 0;
  std::uint8_t BaseClass = 0;
  std::uint8_t SubClass = 0;
  std::uint8_t ProgrammingInterface = 0;
  std::uint8_t HeaderType = 0;
  std::uint16_t SubsystemVendorId = 0;
  std::uint16_t SubsystemId = 0;
  // Attribute bits the platform reports: a device soldered on the board
  // (EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE) and an option ROM that is part of
  // the platform firmware (EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM).
  bool Embedded = false;
  bool EmbeddedRom = false;
  std::vector<PciOptionRomImage> OptionRoms;
  // The option ROM also carries a legacy (real-mode) image, placed first as
  // on a card with a combined ROM; a compatibility BIOS may run it.
  bool LegacyRom = false;
  // Configuration bytes that differ from what the fields above give
  // (offset → value), applied last.
  std::map<std::uint16_t, std::uint8_t> ConfigOverrides;
};

// "00:1C.0": bus, device and function as the trace shows them.
inline std::string PciLocationText(const PciDeviceDescription &Device) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%02X:%02X.%X", Device.Bus, Device.Device, Device.Function);
  return Text;
}

struct PciRootBridgeDescription {
  std::uint32_t Uid = 0; // PciRoot(Uid)
  std::uint32_t Segment = 0;
  std::vector<PciDeviceDescription> Devices;
};

} // namespace hostdxe
