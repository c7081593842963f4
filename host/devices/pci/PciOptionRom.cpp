// SPDX-License-Identifier: MIT
#include "host/devices/pci/PciOptionRom.h"

#include <algorithm>

#include "host/image/PeImage.h"

namespace hostdxe {
namespace {

// Assembles a device's expansion ROM in memory, one image after another. Each image is laid out in
// its own zero-filled buffer of whole 512-byte blocks, gets its header and PCI data structure, and
// is then appended to the ROM. The optional legacy block goes in first, so the offsets recorded
// for the EFI images already allow for it.
constexpr std::size_t RomBlock = 512;
constexpr std::size_t PcirOffset = 0x1C;
constexpr std::size_t EfiImageOffset = 0x40;
constexpr std::uint8_t CodeTypeEfi = 3;
constexpr std::uint8_t CodeTypeLegacy = 0;
constexpr std::uint8_t LastImageIndicator = 0x80;

// Stores Value low byte first, so 0xAA55 becomes the bytes 55 AA. Offset + 1 must lie inside Out,
// which is not grown here.
void Put16(std::vector<std::uint8_t> &Out, std::size_t Offset, std::uint16_t Value) {
  Out[Offset] = static_cast<std::uint8_t>(Value);
  Out[Offset + 1] = static_cast<std::uint8_t>(Value >> 8);
}

// The PCI data structure of an image of Blocks 512-byte blocks.
void PutPcir(std::vector<std::uint8_t> &Block, const PciDeviceDescription &Device,
             std::size_t Blocks, std::uint8_t CodeType, bool Last) {
  const std::size_t Pcir = PcirOffset;
  // The header word at 0x18 tells a ROM reader where the PCI data structure starts.
  Put16(Block, 0x18, static_cast<std::uint16_t>(PcirOffset));
  Block[Pcir] = 'P';
  Block[Pcir + 1] = 'C';
  Block[Pcir + 2] = 'I';
  Block[Pcir + 3] = 'R';
  Put16(Block, Pcir + 4, Device.VendorId);
  Put16(Block, Pcir + 6, Device.DeviceId);
  // Length of the structure: 0x1C + 0x18 = 0x34, so it ends before an EFI image at 0x40.
  Put16(Block, Pcir + 10, 0x18);
  Block[Pcir + 12] = 3; // PCI data structure revision
  Block[Pcir + 13] = Device.ProgrammingInterface;
  Block[Pcir + 14] = Device.SubClass;
  Block[Pcir + 15] = Device.BaseClass;
  Put16(Block, Pcir + 16, static_cast<std::uint16_t>(Blocks));
  Block[Pcir + 20] = CodeType;
  Block[Pcir + 21] = Last ? LastImageIndicator : 0;
}

// One block of real-mode code: its initialisation entry returns at once.
std::vector<std::uint8_t> LegacyImageBlock(const PciDeviceDescription &Device) {
  std::vector<std::uint8_t> Block(RomBlock, 0);
  Put16(Block, 0x00, 0xAA55);
  Block[0x02] = 1;    // size in blocks
  Block[0x03] = 0xCB; // retf
  // The legacy block is the last image only when no EFI image follows it.
  PutPcir(Block, Device, 1, CodeTypeLegacy, Device.OptionRoms.empty());
  return Block;
}

} // namespace

PciRomLayout BuildPciOptionRom(const PciDeviceDescription &Device) {
  PciRomLayout Layout;
  if (Device.LegacyRom) {
    Layout.Rom = LegacyImageBlock(Device);
  }
  for (std::size_t Index = 0; Index < Device.OptionRoms.size(); Index++) {
    const std::vector<std::uint8_t> &Image = Device.OptionRoms[Index].EfiImage;
    const PeParseResult Parsed = ParsePeHeaders(Image);
    // Rounds header plus image up to whole blocks: 1000 bytes give (64 + 1000 + 511) / 512 = 3
    // blocks, or 1536 bytes.
    const std::size_t Length = (EfiImageOffset + Image.size() + RomBlock - 1) / RomBlock * RomBlock;
    std::vector<std::uint8_t> Block(Length, 0);
    Put16(Block, 0x00, 0xAA55);
    Put16(Block, 0x02, static_cast<std::uint16_t>(Length / RomBlock));
    Put16(Block, 0x04, 0x0EF1);
    // An image whose headers do not parse is still placed in the ROM, with subsystem and machine
    // left at 0.
    Put16(Block, 0x08, Parsed ? Parsed.Image.Subsystem : 0);
    Put16(Block, 0x0A, Parsed ? Parsed.Image.Machine : 0);
    Put16(Block, 0x16, static_cast<std::uint16_t>(EfiImageOffset));
    PutPcir(Block, Device, Length / RomBlock, CodeTypeEfi, Index + 1 == Device.OptionRoms.size());
    std::copy(Image.begin(), Image.end(), Block.begin() + EfiImageOffset);

    // Taken before the append. After a legacy block, a 1536-byte image gets the inclusive range
    // 512 to 2047.
    const std::uint64_t Start = Layout.Rom.size();
    Layout.Images.push_back({Start, Start + Length - 1});
    Layout.Rom.insert(Layout.Rom.end(), Block.begin(), Block.end());
  }
  return Layout;
}

} // namespace hostdxe
