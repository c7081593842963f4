// SPDX-License-Identifier: MIT
#include "host/devices/storage/ElTorito.h"

#include <cstring>

#include "host/devices/storage/Bytes.h"

namespace hostdxe::storage {

namespace {

// Finds the boot images of a disc by following the boot record in sector 17 to the catalog and
// walking its 32-byte entries. A bad record, catalog pointer or validation entry ends the search
// with an empty list, while a single unusable entry is only skipped. Catalog positions count
// 2048-byte sectors and image lengths 512-byte ones; both are converted to the disc's own block
// size.
constexpr std::uint64_t CdSectorSize = 2048;
constexpr std::uint64_t BootRecordSector = 17;
constexpr std::size_t CatalogEntrySize = 32;
constexpr std::uint8_t BootableIndicator = 0x88;
constexpr std::uint8_t SectionHeader = 0x90;
constexpr std::uint8_t FinalSectionHeader = 0x91;
// The catalog is read a sector at a time; it rarely spans more than one, and
// the cap bounds a forged catalog.
constexpr std::uint64_t MaximumCatalogSectors = 16;

// Sizes of the emulated floppies, in 512-byte sectors.
std::uint64_t EmulatedSectors(std::uint8_t MediaType, std::uint16_t SectorCount) {
  // Floppy types have a fixed size whatever SectorCount says; the others take the catalog's count.
  switch (MediaType) {
  case 1:
    return 2400; // 1.2 MB
  case 2:
    return 2880; // 1.44 MB
  case 3:
    return 5760; // 2.88 MB
  default:
    return SectorCount;
  }
}

// The sixteen little-endian words must add up to 0 modulo 65536. With only 0x0001 and the
// signature word 0xAA55 set, the sum is 0xAA56, so the checksum word must be 0x55AA.
bool ValidationEntryIsValid(std::span<const std::uint8_t> Entry) {
  if (Entry[0] != 1 || Entry[30] != 0x55 || Entry[31] != 0xAA) {
    return false;
  }
  std::uint16_t Sum = 0;
  for (std::size_t Offset = 0; Offset < CatalogEntrySize; Offset += 2) {
    Sum = static_cast<std::uint16_t>(Sum + Le16(Entry, Offset));
  }
  return Sum == 0;
}

} // namespace

std::vector<CdBootImage> ReadElToritoImages(const BlockDevice &Disc) {
  std::vector<CdBootImage> Images;
  if (Disc.SizeInBytes() < (BootRecordSector + 1) * CdSectorSize) {
    return Images;
  }
  auto Record = Disc.ReadBytes(BootRecordSector * CdSectorSize, CdSectorSize);
  if (Record[0] != 0 || std::memcmp(&Record[1], "CD001", 5) != 0 || Record[6] != 1 ||
      std::memcmp(&Record[7], "EL TORITO SPECIFICATION", 23) != 0) {
    return Images;
  }
  std::uint64_t CatalogSector = Le32(Record, 0x47);
  std::uint64_t DiscSectors = Disc.SizeInBytes() / CdSectorSize;
  if (CatalogSector == 0 || CatalogSector >= DiscSectors) {
    return Images;
  }
  // The check above leaves at least one sector, so the validation entry can be read.
  std::uint64_t CatalogSectors = std::min(MaximumCatalogSectors, DiscSectors - CatalogSector);
  auto Catalog = Disc.ReadBytes(CatalogSector * CdSectorSize, CatalogSectors * CdSectorSize);
  std::span<const std::uint8_t> Entries(Catalog);
  if (!ValidationEntryIsValid(Entries.subspan(0, CatalogEntrySize))) {
    return Images;
  }
  std::uint8_t Platform = Entries[1];
  std::uint32_t BootEntry = 0;
  // Entry 1 is the default entry; after it come section headers, each
  // followed by its count of section entries (with optional extension
  // entries, 0x44, that belong to the entry before them).
  std::size_t SectionEntriesLeft = 1;
  bool FinalSection = false;
  for (std::size_t Offset = CatalogEntrySize; Offset + CatalogEntrySize <= Entries.size();
       Offset += CatalogEntrySize) {
    auto Entry = Entries.subspan(Offset, CatalogEntrySize);
    if (SectionEntriesLeft == 0) {
      if (FinalSection || (Entry[0] != SectionHeader && Entry[0] != FinalSectionHeader)) {
        break;
      }
      FinalSection = Entry[0] == FinalSectionHeader;
      Platform = Entry[1];
      SectionEntriesLeft = Le16(Entry, 2);
      continue;
    }
    if (Entry[0] == 0x44) {
      continue;
    }
    SectionEntriesLeft--;
    // Numbered before the entry is judged, so skipped entries keep their number: behind an
    // unbootable default entry the first section entry is still 1.
    std::uint32_t ThisEntry = BootEntry++;
    if (Entry[0] != BootableIndicator) {
      continue;
    }
    std::uint8_t MediaType = Entry[1] & 0x0F;
    std::uint64_t Bytes = EmulatedSectors(MediaType, Le16(Entry, 6)) * 512;
    std::uint64_t StartByte = static_cast<std::uint64_t>(Le32(Entry, 8)) * CdSectorSize;
    // Rounded up: 5 sectors are 2560 bytes, which take two 2048-byte blocks.
    std::uint64_t BlockCount = (Bytes + Disc.BlockSize() - 1) / Disc.BlockSize();
    if (BlockCount == 0) {
      BlockCount = 1;
    }
    std::uint64_t StartLba = StartByte / Disc.BlockSize();
    // StartLba is tested first so that the subtraction cannot wrap; adding StartLba and BlockCount
    // is avoided for the same reason.
    if (StartLba == 0 || StartLba >= Disc.BlockCount() ||
        BlockCount > Disc.BlockCount() - StartLba) {
      continue;
    }
    Images.push_back({ThisEntry, StartLba, BlockCount, MediaType, Platform});
  }
  return Images;
}

} // namespace hostdxe::storage
