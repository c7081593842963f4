// SPDX-License-Identifier: MIT
#include "host/devices/pci/PciConfigSpace.h"

#include <cstring>

namespace hostdxe {
namespace {

// Holds one function's registers as a byte array filled from its description, and serves bounded
// reads and writes on it. Both directions check width and buffer, then the whole range, before
// touching a byte, so a rejected access changes nothing. Writes are then filtered byte by byte
// through Writable, which the constructor and SetCommandBits bypass by storing directly.
bool ValidWidth(std::uint32_t Width) {
  return Width == 1 || Width == 2 || Width == 4 || Width == 8;
}

// The access touches [Offset, Offset + (Count - 1) * Stride + Width).
bool InSpace(std::uint32_t Width, std::uint64_t Offset, std::uint64_t Count, std::uint32_t Stride) {
  // Nothing is touched, so an offset of exactly 256 still passes.
  if (Count == 0) {
    return Offset <= PciConfigSpace::Size;
  }
  // Bounding both values first keeps the 64-bit sum below from wrapping, even with the largest
  // Stride.
  if (Offset >= PciConfigSpace::Size || Count > PciConfigSpace::Size) {
    return false;
  }
  // Width 4 at 0xFC ends at 256 and fits; a second access with Stride 4 would end at 260 and fail.
  return Offset + (Count - 1) * Stride + Width <= PciConfigSpace::Size;
}

} // namespace

PciConfigSpace::PciConfigSpace(const PciDeviceDescription &Device) {
  auto Put16 = [this](std::uint32_t Offset, std::uint16_t Value) {
    Bytes[Offset] = static_cast<std::uint8_t>(Value);
    Bytes[Offset + 1] = static_cast<std::uint8_t>(Value >> 8);
  };
  Put16(0x00, Device.VendorId);
  Put16(0x02, Device.DeviceId);
  Put16(0x06, 0x0010); // status: capabilities list present
  Bytes[0x08] = Device.RevisionId;
  Bytes[0x09] = Device.ProgrammingInterface;
  Bytes[0x0A] = Device.SubClass;
  Bytes[0x0B] = Device.BaseClass;
  Bytes[0x0E] = Device.HeaderType;
  Put16(0x2C, Device.SubsystemVendorId);
  Put16(0x2E, Device.SubsystemId);
  Bytes[0x34] = 0; // no capabilities beyond the header
  Bytes[0x3D] = 1; // INTA#
  // Applied last, so an override can replace any byte set above, read-only ones included.
  for (const auto &[Offset, Value] : Device.ConfigOverrides) {
    if (Offset < Size) {
      Bytes[Offset] = Value;
    }
  }
}

bool PciConfigSpace::Writable(std::uint32_t Offset) {
  return (Offset >= 0x04 && Offset < 0x06) || (Offset >= 0x0C && Offset < 0x0E) ||
         (Offset >= 0x10 && Offset < 0x28) || (Offset >= 0x30 && Offset < 0x34) || Offset == 0x3C;
}

EFI_STATUS PciConfigSpace::Read(std::uint32_t Width, std::uint64_t Offset, std::uint64_t Count,
                                std::uint32_t Stride, void *Buffer) const {
  if (!ValidWidth(Width) || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!InSpace(Width, Offset, Count, Stride)) {
    return EFI_UNSUPPORTED;
  }
  auto *Out = static_cast<std::uint8_t *>(Buffer);
  for (std::uint64_t Index = 0; Index < Count; Index++) {
    // The buffer advances by Width but the register by Stride, so Stride 0 fills successive slots
    // from one register.
    std::memcpy(Out + Index * Width, Bytes.data() + Offset + Index * Stride, Width);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PciConfigSpace::Write(std::uint32_t Width, std::uint64_t Offset, std::uint64_t Count,
                                 std::uint32_t Stride, const void *Buffer) {
  if (!ValidWidth(Width) || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!InSpace(Width, Offset, Count, Stride)) {
    return EFI_UNSUPPORTED;
  }
  const auto *In = static_cast<const std::uint8_t *>(Buffer);
  for (std::uint64_t Index = 0; Index < Count; Index++) {
    for (std::uint32_t Byte = 0; Byte < Width; Byte++) {
      const std::uint64_t Target = Offset + Index * Stride + Byte;
      // Read-only bytes are skipped without an error: four bytes written at 0x04 change the
      // command register, leave status at 0x06 alone and still return success.
      if (Writable(static_cast<std::uint32_t>(Target))) {
        Bytes[Target] = In[Index * Width + Byte];
      }
    }
  }
  return EFI_SUCCESS;
}

void PciConfigSpace::SetCommandBits(std::uint16_t Set, std::uint16_t Clear) {
  std::uint16_t Command = static_cast<std::uint16_t>(Bytes[0x04] | (Bytes[0x05] << 8));
  // Clearing comes first, so a bit in both masks ends up set.
  Command = static_cast<std::uint16_t>((Command & ~Clear) | Set);
  Bytes[0x04] = static_cast<std::uint8_t>(Command);
  Bytes[0x05] = static_cast<std::uint8_t>(Command >> 8);
}

} // namespace hostdxe
