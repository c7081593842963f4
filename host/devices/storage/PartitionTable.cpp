// SPDX-License-Identifier: MIT
#include "host/devices/storage/PartitionTable.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "host/devices/storage/Bytes.h"

namespace hostdxe::storage {

// C12A7328-F81F-11D2-BA4B-00A0C93EC93B in its on-disk byte order.
const std::array<std::uint8_t, 16> EfiSystemPartitionType = {
    0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11, 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};

namespace {

// Reads the partition list of a disk from its GPT or, failing that, from its MBR and the chain of
// extended boot records. Each reader returns nullopt when the disk does not carry a usable table
// of its kind, and ReadPartitions then tries the next. Block 0 decides between them: a protective
// entry there is required for GPT and rules out MBR. Positions and sizes found on the disk are
// checked against its size before partitions are built from them.
constexpr std::size_t MbrSize = 512;
// Four entries of 16 bytes end at byte 510, where the 55AAh signature begins.
constexpr std::size_t MbrEntriesOffset = 446;
constexpr std::size_t MbrEntrySize = 16;
constexpr std::size_t MbrDiskSignatureOffset = 440;
constexpr std::uint8_t ProtectiveMbrType = 0xEE;
constexpr std::size_t GptHeaderMinimumSize = 92;
// The name ends at byte 56 + 36 * 2 = 128, so an entry of this size contains every field read
// below.
constexpr std::uint32_t GptEntryMinimumSize = 128;
// No real GPT needs more than a few hundred entries; the cap keeps a forged
// entry count from making the parser read the whole disk.
constexpr std::uint64_t GptEntryArrayMaximumBytes = 1024 * 1024;
// A cap on logical partitions, on top of the loop check of the EBR chain.
constexpr std::size_t MaximumLogicalPartitions = 128;

struct MbrEntry {
  std::uint8_t BootIndicator;
  std::uint8_t OsType;
  std::uint32_t StartLba;
  std::uint32_t SizeInLba;
};

// Slot 2 starts at 446 + 2 * 16 = 478. The cylinder/head/sector fields are skipped, so positions
// come from the LBA fields alone.
MbrEntry ParseMbrEntry(std::span<const std::uint8_t> Sector, std::size_t Slot) {
  std::size_t Offset = MbrEntriesOffset + Slot * MbrEntrySize;
  return {Le8(Sector, Offset), Le8(Sector, Offset + 4), Le32(Sector, Offset + 8),
          Le32(Sector, Offset + 12)};
}

// Serves the boot sector and the extended boot records, which share one layout. With larger blocks
// the signature is still at bytes 510 and 511, not at the end of the block.
std::optional<std::vector<std::uint8_t>> ReadMbrSector(const BlockDevice &Disk, std::uint64_t Lba) {
  if (Disk.BlockSize() < MbrSize || Lba >= Disk.BlockCount()) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> Block(Disk.BlockSize());
  Disk.Read(Lba, Block);
  if (Block[510] != 0x55 || Block[511] != 0xAA) {
    return std::nullopt;
  }
  return Block;
}

bool IsExtendedType(std::uint8_t OsType) {
  return OsType == 0x05 || OsType == 0x0F || OsType == 0x85;
}

// Subtracting instead of adding Start and Count avoids overflow. On a disk of 1000 blocks, start
// 900 with count 100 fits and 101 does not. Start 0 is refused because that block holds the table
// itself.
bool FitsDisk(const BlockDevice &Disk, std::uint64_t Start, std::uint64_t Count) {
  return Count != 0 && Start != 0 && Start <= Disk.BlockCount() &&
         Count <= Disk.BlockCount() - Start;
}

// One protective entry in any slot is enough, so a hybrid MBR also counts as a GPT disk.
bool IsProtectiveMbr(std::span<const std::uint8_t> Sector) {
  for (std::size_t Slot = 0; Slot < 4; Slot++) {
    if (ParseMbrEntry(Sector, Slot).OsType == ProtectiveMbrType) {
      return true;
    }
  }
  return false;
}

// The GPT header at Lba when it is valid for this disk, with its entry array.
struct GptTable {
  std::vector<Partition> Partitions;
};

// A failed check rejects the whole table, which lets the caller try the other header. Each size is
// bounded before it is used to slice or read.
std::optional<GptTable> ReadGptAt(const BlockDevice &Disk, std::uint64_t Lba) {
  if (Lba >= Disk.BlockCount() || Disk.BlockSize() < GptHeaderMinimumSize) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> Header(Disk.BlockSize());
  Disk.Read(Lba, Header);
  if (std::memcmp(Header.data(), "EFI PART", 8) != 0) {
    return std::nullopt;
  }
  std::uint32_t HeaderSize = Le32(Header, 12);
  if (HeaderSize < GptHeaderMinimumSize || HeaderSize > Disk.BlockSize()) {
    return std::nullopt;
  }
  std::uint32_t StoredCrc = Le32(Header, 16);
  std::vector<std::uint8_t> Checked(Header.begin(), Header.begin() + HeaderSize);
  // The header checksum is defined with its own field set to zero. This is done on a copy, so
  // Header keeps the stored bytes.
  Put32(Checked, 16, 0);
  // The header also names the block it lives in; a copy found anywhere else is not accepted.
  if (Crc32(Checked) != StoredCrc || Le64(Header, 24) != Lba) {
    return std::nullopt;
  }
  std::uint64_t FirstUsable = Le64(Header, 40);
  std::uint64_t LastUsable = Le64(Header, 48);
  std::uint64_t EntryLba = Le64(Header, 72);
  std::uint32_t EntryCount = Le32(Header, 80);
  std::uint32_t EntrySize = Le32(Header, 84);
  std::uint32_t EntryArrayCrc = Le32(Header, 88);
  if (FirstUsable > LastUsable || LastUsable >= Disk.BlockCount() ||
      EntrySize < GptEntryMinimumSize || EntrySize % 8 != 0) {
    return std::nullopt;
  }
  // Widened before multiplying, so that two large 32-bit values cannot wrap to a small size. The
  // usual 128 entries of 128 bytes take 16384 bytes.
  std::uint64_t ArrayBytes = static_cast<std::uint64_t>(EntryCount) * EntrySize;
  if (ArrayBytes > GptEntryArrayMaximumBytes || EntryLba >= Disk.BlockCount() ||
      ArrayBytes > (Disk.BlockCount() - EntryLba) * Disk.BlockSize()) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> Entries =
      Disk.ReadBytes(EntryLba * Disk.BlockSize(), static_cast<std::size_t>(ArrayBytes));
  if (Crc32(Entries) != EntryArrayCrc) {
    return std::nullopt;
  }

  GptTable Table;
  for (std::uint32_t Index = 0; Index < EntryCount; Index++) {
    std::span<const std::uint8_t> Entry(Entries.data() + std::size_t{Index} * EntrySize, EntrySize);
    // An all-zero type GUID marks an unused entry.
    if (std::all_of(Entry.begin(), Entry.begin() + 16, [](std::uint8_t B) { return B == 0; })) {
      continue;
    }
    std::uint64_t Start = Le64(Entry, 32);
    std::uint64_t End = Le64(Entry, 40);
    // An entry outside the usable area is not a partition of this disk.
    if (Start < FirstUsable || End > LastUsable || Start > End) {
      continue;
    }
    Partition Part;
    // The number is the entry's place in the array, so gaps remain: with the first and third
    // entries in use, the partitions are 1 and 3.
    Part.Number = Index + 1;
    Part.StartLba = Start;
    // The last block is inclusive: 2048 to 4095 is 2048 blocks.
    Part.BlockCount = End - Start + 1;
    Part.Format = PartitionFormat::Gpt;
    Part.SignatureType = SignatureKind::Guid;
    std::copy_n(Entry.begin(), 16, Part.TypeGuid.begin());
    std::copy_n(Entry.begin() + 16, 16, Part.Signature.begin());
    // The name may fill all 36 units without a terminator, so the loop bound ends it as well as a
    // zero does.
    for (std::size_t Char = 0; Char < 36; Char++) {
      char16_t Unit = Le16(Entry, 56 + Char * 2);
      if (Unit == 0) {
        break;
      }
      Part.Name.push_back(Unit);
    }
    Table.Partitions.push_back(std::move(Part));
  }
  // A valid table without partitions is still a result, not nullopt, so the backup header is not
  // tried and the MBR is not consulted.
  return Table;
}

// Start is passed separately because a logical entry's own StartLba is relative to its record.
// BootSector is the disk's first sector for logical partitions too, so they share the disk
// signature.
Partition MakeMbrPartition(std::uint32_t Number, const MbrEntry &Entry, std::uint64_t Start,
                           std::span<const std::uint8_t> BootSector) {
  Partition Part;
  Part.Number = Number;
  Part.StartLba = Start;
  Part.BlockCount = Entry.SizeInLba;
  Part.Format = PartitionFormat::Mbr;
  Part.SignatureType = SignatureKind::MbrSignature;
  std::copy_n(BootSector.begin() + MbrDiskSignatureOffset, 4, Part.Signature.begin());
  Part.OsType = Entry.OsType;
  Part.Bootable = Entry.BootIndicator == 0x80;
  return Part;
}

// Walks the chain of extended boot records. Each record holds one logical
// partition (relative to the record) and a link to the next record
// (relative to the extended partition); a record seen twice ends the walk.
void ReadLogicalPartitions(const BlockDevice &Disk, const MbrEntry &Extended,
                           std::span<const std::uint8_t> BootSector,
                           std::vector<Partition> &Partitions) {
  // Held in 64 bits so that the sums of 32-bit disk values below cannot wrap.
  std::uint64_t ExtendedStart = Extended.StartLba;
  std::uint64_t ExtendedEnd = ExtendedStart + Extended.SizeInLba;
  std::uint64_t RecordLba = ExtendedStart;
  std::set<std::uint64_t> Seen;
  // Numbers 1 to 4 belong to the primary slots. A record without a usable partition does not use
  // up a number.
  std::uint32_t Number = 5;
  while (Seen.size() < MaximumLogicalPartitions && Seen.insert(RecordLba).second) {
    auto Record = ReadMbrSector(Disk, RecordLba);
    if (!Record) {
      return;
    }
    MbrEntry Logical = ParseMbrEntry(*Record, 0);
    MbrEntry Link = ParseMbrEntry(*Record, 1);
    // With the extended partition at 10000, its first record holding start 63 gives 10063. A link
    // of 5000 leads to the record at 15000, where start 63 gives 15063.
    std::uint64_t Start = RecordLba + Logical.StartLba;
    if (Logical.OsType != 0 && Logical.SizeInLba != 0 && Start < ExtendedEnd &&
        Logical.SizeInLba <= ExtendedEnd - Start && FitsDisk(Disk, Start, Logical.SizeInLba)) {
      Partitions.push_back(MakeMbrPartition(Number++, Logical, Start, BootSector));
    }
    if (!IsExtendedType(Link.OsType) || Link.StartLba == 0) {
      return;
    }
    RecordLba = ExtendedStart + Link.StartLba;
    if (RecordLba >= ExtendedEnd) {
      return;
    }
  }
}

} // namespace

std::optional<std::vector<Partition>> ReadGptPartitions(const BlockDevice &Disk) {
  auto BootSector = ReadMbrSector(Disk, 0);
  if (!BootSector || !IsProtectiveMbr(*BootSector)) {
    return std::nullopt;
  }
  auto Table = ReadGptAt(Disk, 1);
  // The backup header is in the last block. It is also used when the primary header is intact but
  // its entry array fails the checksum.
  if (!Table && Disk.BlockCount() > 1) {
    Table = ReadGptAt(Disk, Disk.BlockCount() - 1);
  }
  if (!Table) {
    return std::nullopt;
  }
  return std::move(Table->Partitions);
}

// Returns nullopt, not an empty list, when no entry yields a partition.
std::optional<std::vector<Partition>> ReadMbrPartitions(const BlockDevice &Disk) {
  auto BootSector = ReadMbrSector(Disk, 0);
  if (!BootSector || IsProtectiveMbr(*BootSector)) {
    return std::nullopt;
  }
  // A boot indicator other than 0 or 80h means this sector is not an MBR
  // (a FAT boot sector also ends in 55AAh).
  for (std::size_t Slot = 0; Slot < 4; Slot++) {
    std::uint8_t Indicator = ParseMbrEntry(*BootSector, Slot).BootIndicator;
    if (Indicator != 0 && Indicator != 0x80) {
      return std::nullopt;
    }
  }
  std::vector<Partition> Partitions;
  bool ExtendedSeen = false;
  for (std::size_t Slot = 0; Slot < 4; Slot++) {
    MbrEntry Entry = ParseMbrEntry(*BootSector, Slot);
    // An entry that is unused or does not fit the disk is skipped without rejecting the rest of
    // the table.
    if (Entry.OsType == 0 || !FitsDisk(Disk, Entry.StartLba, Entry.SizeInLba)) {
      continue;
    }
    if (IsExtendedType(Entry.OsType)) {
      // Only the first extended partition is walked, as a disk has one.
      if (!ExtendedSeen) {
        ExtendedSeen = true;
        ReadLogicalPartitions(Disk, Entry, *BootSector, Partitions);
      }
      // The extended partition is just a container: its logical partitions are listed, not the
      // partition itself.
      continue;
    }
    Partitions.push_back(
        MakeMbrPartition(static_cast<std::uint32_t>(Slot + 1), Entry, Entry.StartLba, *BootSector));
  }
  if (Partitions.empty()) {
    return std::nullopt;
  }
  // Logical partitions were added when their container's slot was reached. With the container in
  // slot 2, the order 1, 5, 6, 3 becomes 1, 3, 5, 6.
  std::stable_sort(Partitions.begin(), Partitions.end(),
                   [](const Partition &A, const Partition &B) { return A.Number < B.Number; });
  return Partitions;
}

// An empty list means that neither table was usable or that a valid GPT had no usable entries; the
// caller cannot tell these apart.
std::vector<Partition> ReadPartitions(const BlockDevice &Disk) {
  if (auto Gpt = ReadGptPartitions(Disk)) {
    return std::move(*Gpt);
  }
  if (auto Mbr = ReadMbrPartitions(Disk)) {
    return std::move(*Mbr);
  }
  return {};
}

} // namespace hostdxe::storage
