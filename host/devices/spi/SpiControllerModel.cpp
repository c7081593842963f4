// SPDX-License-Identifier: MIT
#include "host/devices/spi/SpiControllerModel.h"

#include <vector>

namespace hostdxe::spi {

namespace {

// Turns register accesses into operations on the flash chip. Construction copies the descriptor's
// regions into the register array; after that Read just returns stored bytes, while Write stores
// the bytes first and then acts on what they trigger. A hardware cycle takes its address and data
// from the array and leaves its result there, a software cycle looks up its opcode in the menu,
// and a write to the descriptor index refreshes the descriptor data register. Since cycles finish
// inside Write, the status is final when it returns.
constexpr std::uint64_t Bfpr = 0x00, Hsfs = 0x04, Hsfc = 0x06, Faddr = 0x08, Fdata = 0x10;
constexpr std::uint64_t Regions0 = 0x54, Regions12 = 0xE0, BiosAlias = 0x6C;
constexpr std::uint64_t Ssfs = 0xA0, Ssfc = 0xA1, OpMenu = 0xA8, Fdoc = 0xB4, Fdod = 0xB8;
constexpr std::uint16_t HsfsDone = 0x1, HsfsError = 0x2, HsfsStatusLocked = 0x800;
constexpr std::uint8_t SsfsDone = 0x4;
constexpr std::uint32_t DescriptorSignature = 0x0FF0A55A;
constexpr std::uint32_t UnusedRegion = 0x00007FFF;
constexpr std::uint8_t GlobalUnlockOpcode = 0x98;

// Reading past the end gives all ones, the same as erased flash, so a chip too small to hold a
// descriptor fails the signature test instead of reading out of bounds.
std::uint32_t Le32(std::span<const std::uint8_t> Bytes, std::uint64_t Offset) {
  if (Offset + 4 > Bytes.size()) {
    return 0xFFFFFFFF;
  }
  return static_cast<std::uint32_t>(Bytes[Offset]) | (Bytes[Offset + 1] << 8) |
         (Bytes[Offset + 2] << 16) | (static_cast<std::uint32_t>(Bytes[Offset + 3]) << 24);
}

} // namespace

SpiControllerModel::SpiControllerModel(FlashChip &Chip, bool StatusWritesLocked)
    : Flash(Chip), StatusLocked(StatusWritesLocked) {
  LoadRegions();
  if (StatusLocked) {
    // Bit 11 becomes 0x08 in the high status byte at 05h. ReadOnly covers that byte, so software
    // cannot clear the lock.
    Registers[Hsfs + 1] |= HsfsStatusLocked >> 8;
  }
}

std::uint32_t SpiControllerModel::Register32(std::uint64_t Offset) const {
  return Le32(Registers, Offset);
}

void SpiControllerModel::SetRegister32(std::uint64_t Offset, std::uint32_t Value) {
  for (unsigned Byte = 0; Byte < 4; Byte++) {
    Registers[Offset + Byte] = static_cast<std::uint8_t>(Value >> (8 * Byte));
  }
}

// The region registers mirror the descriptor's region section; without a
// descriptor every region is unused and the BIOS region is the whole chip.
void SpiControllerModel::LoadRegions() {
  std::span<const std::uint8_t> Image = Flash.Contents();
  HasDescriptor = Le32(Image, 0x10) == DescriptorSignature;
  // Set before the loop so that the range is valid even when region 1 is unused or there is no
  // descriptor.
  Bios = {0, Flash.Size() - 1};
  for (unsigned Region = 0; Region < 16; Region++) {
    std::uint32_t Value = UnusedRegion;
    if (HasDescriptor) {
      // Bits 16 to 23 of the map hold the section address in units of 16 bytes: 0x00040003 gives
      // 4, hence 0x40.
      std::uint64_t RegionBase = ((Le32(Image, 0x14) >> 16) & 0xFF) << 4;
      Value = Le32(Image, RegionBase + Region * 4);
    }
    SetRegister32(Region < 12 ? Regions0 + Region * 4 : Regions12 + (Region - 12) * 4, Value);
    if (Region == 1 && HasDescriptor && (Value & 0x7FFF7FFF) != UnusedRegion) {
      // Undoes the 4 KiB packing. 0x0FFF0800 gives base 0x800000 and limit 0xFFFFFF; the low 12
      // bits are filled with ones because the limit is the last byte, not one past it.
      Bios = {static_cast<std::uint64_t>(Value & 0x7FFF) << 12,
              (static_cast<std::uint64_t>((Value >> 16) & 0x7FFF) << 12) | 0xFFF};
    }
  }
  // Comes after the loop because 6Ch lies among the slots the loop fills, and this copy of region
  // 1 has to be the value that stays.
  SetRegister32(BiosAlias, Register32(Regions0 + 4));
  SetRegister32(Bfpr, static_cast<std::uint32_t>((Bios.Base >> 12) | ((Bios.Limit >> 12) << 16)));
}

// Bits 12 to 14 of the index pick the section and bits 2 to 11 the dword in it. With the default
// layout, index 0x2004 selects section 2, so it reads 0x40 + 4, the BIOS region entry.
std::uint32_t SpiControllerModel::DescriptorDword(std::uint32_t Index) const {
  std::span<const std::uint8_t> Image = Flash.Contents();
  const std::uint32_t Section = (Index >> 12) & 0x7;
  const std::uint32_t Offset = Index & 0xFFC;
  const std::uint32_t Map0 = Le32(Image, 0x14);
  switch (Section) {
  case 0:
    return Le32(Image, 0x10 + Offset);
  case 1:
    return Le32(Image, ((Map0 & 0xFF) << 4) + Offset);
  case 2:
    return Le32(Image, (((Map0 >> 16) & 0xFF) << 4) + Offset);
  default:
    return 0xFFFFFFFF;
  }
}

std::uint64_t SpiControllerModel::Read(std::uint64_t Offset, AccessWidth Width) const {
  std::uint64_t Value = 0;
  for (unsigned Byte = 0; Byte < Width && Offset + Byte < Registers.size(); Byte++) {
    Value |= static_cast<std::uint64_t>(Registers[Offset + Byte]) << (8 * Byte);
  }
  return Value;
}

bool SpiControllerModel::ReadOnly(std::uint64_t Offset) const {
  return Offset < Hsfs || Offset == Hsfs + 1 || (Offset >= Regions0 && Offset < 0x80) ||
         (Offset >= Regions12 && Offset < Regions12 + 16) || (Offset >= Fdod && Offset < Fdod + 4);
}

void SpiControllerModel::Write(std::uint64_t Offset, AccessWidth Width, std::uint64_t Value) {
  // Handling each byte by its own offset lets one wide write mix register kinds: a 32-bit write of
  // 0x00010007 to 04h clears the old status bits, then starts a one-byte read whose result sets
  // new ones.
  for (unsigned Byte = 0; Byte < Width && Offset + Byte < Registers.size(); Byte++) {
    const std::uint64_t At = Offset + Byte;
    const auto Part = static_cast<std::uint8_t>(Value >> (8 * Byte));
    if (At == Hsfs) {
      Registers[At] &= static_cast<std::uint8_t>(~(Part & 0x07)); // write 1 to clear
    } else if (At == Ssfs) {
      Registers[At] &= static_cast<std::uint8_t>(~(Part & 0x1C));
    } else if (!ReadOnly(At)) {
      Registers[At] = Part;
    }
  }
  // True only if the write covers this very byte. Writing 07h alone changes the byte count without
  // starting a cycle.
  const auto Touches = [&](std::uint64_t Register) {
    return Offset <= Register && Register < Offset + Width;
  };
  if (Touches(Hsfc) && (Registers[Hsfc] & 0x1) != 0) {
    // Control is taken before the go bit is cleared, so the cycle sees what was written, while
    // later reads show go as 0.
    const auto Control = static_cast<std::uint16_t>(Read(Hsfc, 2));
    Registers[Hsfc] &= 0xFE;
    const bool Ok = RunHardwareCycle(Control);
    Registers[Hsfs] |= static_cast<std::uint8_t>(HsfsDone | (Ok ? 0 : HsfsError));
  }
  if (Touches(Ssfc) && (Registers[Ssfc] & 0x2) != 0) {
    const auto Control = static_cast<std::uint16_t>(Read(Ssfc, 2));
    Registers[Ssfc] &= 0xFD;
    RunSoftwareCycle(Control);
    Registers[Ssfs] |= SsfsDone;
  }
  if (Touches(Fdoc)) {
    SetRegister32(Fdod, DescriptorDword(Register32(Fdoc)));
  }
}

bool SpiControllerModel::RunHardwareCycle(std::uint16_t Control) {
  // Refused and unknown hardware cycles count as well; software cycles do not.
  CycleCount++;
  const unsigned Cycle = (Control >> 1) & 0xF;
  // The field holds the count less one, so it spans 1 to 64 and fits the data registers. Control
  // 0x0F01 is cycle 0 with 16 bytes.
  const unsigned Count = ((Control >> 8) & 0x3F) + 1;
  const std::uint64_t Address = Register32(Faddr) & 0x07FFFFFF;
  std::span<std::uint8_t> Data(Registers.data() + Fdata, 64);
  switch (Cycle) {
  case 0:
    return Flash.Read(Address, Data.first(Count));
  case 2:
    return Flash.Program(Address, Data.first(Count));
  case 3:
    return Flash.Erase(Address, 0x1000);
  case 4:
    return Flash.Erase(Address, 0x10000);
  case 6: {
    // JedecId answers even while the chip is busy, so the refusal has to be made here.
    if (Flash.Busy()) {
      return false;
    }
    const std::uint32_t Id = Flash.JedecId();
    Data[0] = static_cast<std::uint8_t>(Id);
    Data[1] = static_cast<std::uint8_t>(Id >> 8);
    Data[2] = static_cast<std::uint8_t>(Id >> 16);
    return true;
  }
  case 7:
    // The lock is tested first, so a locked status write never reaches the chip and leaves its
    // counters alone.
    return !StatusLocked && Flash.WriteStatus(Data[0]);
  case 8:
    // Allowed while busy, since this read is what counts the busy time down.
    Data[0] = Flash.ReadStatus();
    return true;
  default:
    return false;
  }
}

// Bits 4 to 6 choose the menu entry: Control 0x0032 uses slot 3, the byte at ABh. An opcode other
// than 98h leaves the chip unchanged.
void SpiControllerModel::RunSoftwareCycle(std::uint16_t Control) {
  const unsigned Slot = (Control >> 4) & 0x7;
  if (Registers[OpMenu + Slot] == GlobalUnlockOpcode) {
    Flash.GlobalUnlock();
  }
}

} // namespace hostdxe::spi
