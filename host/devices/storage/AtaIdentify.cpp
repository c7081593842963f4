// SPDX-License-Identifier: MIT
#include "host/devices/storage/AtaIdentify.h"

#include <algorithm>

#include "host/devices/storage/Bytes.h"

namespace hostdxe::storage {

namespace {

// ATA text fields: the first character of each pair is in the high byte.
void PutAtaString(std::array<std::uint8_t, 512> &Block, std::size_t Offset, std::size_t Length,
                  const std::string &Text) {
  for (std::size_t Index = 0; Index < Length; Index++) {
    char Char = Index < Text.size() ? Text[Index] : ' ';
    Block[Offset + (Index ^ 1)] = static_cast<std::uint8_t>(Char);
  }
}

} // namespace

std::array<std::uint8_t, 512> BuildAtaIdentify(const AttachedDrive &Drive) {
  std::array<std::uint8_t, 512> Block{};
  // Word 0: an ATA fixed disk, or an ATAPI CD/DVD device with removable media.
  Put16(Block, 0, Drive.Atapi ? 0x85C0 : (Drive.Removable ? 0x0080 : 0x0040));
  PutAtaString(Block, 20, 20, Drive.Serial);
  PutAtaString(Block, 46, 8, Drive.Firmware);
  PutAtaString(Block, 54, 40, Drive.Model);
  Put16(Block, 49 * 2, 0x0300); // LBA and DMA
  std::uint64_t Sectors = Drive.Disk != nullptr ? Drive.Disk->SizeInBytes() / 512 : 0;
  Put32(Block, 60 * 2, static_cast<std::uint32_t>(std::min<std::uint64_t>(Sectors, 0x0FFFFFFF)));
  Put16(Block, 83 * 2, 0x4400); // 48-bit addressing
  Put64(Block, 100 * 2, Sectors);
  return Block;
}

} // namespace hostdxe::storage
