// SPDX-License-Identifier: MIT
#include "host/devices/storage/FatVolume.h"

#include <algorithm>

#include "host/devices/storage/Bytes.h"

namespace hostdxe::storage {

namespace {

// Mounts a FAT volume from a block device and answers lookups and reads without ever writing. The
// constructor checks the boot sector, derives the layout and loads the first FAT into memory; the
// other methods depend on those values. A path goes through Resolve, which lists one directory per
// component, and the FatEntry it yields carries the first cluster and size that ReadFile needs.
// Directory and file data are both found through ClusterChain, which follows the in-memory FAT and
// keeps finished chains. That cache changes even in const methods and has no lock here, so callers
// must serialize their calls.
constexpr std::size_t DirEntrySize = 32;
constexpr std::uint8_t LongNameAttributes = 0x0F;
constexpr std::uint8_t DeletedMarker = 0xE5;
constexpr std::size_t LongNameCharsPerEntry = 13;
constexpr std::size_t LongNameMaximumEntries = 20; // 255 characters
// Offsets of the 13 UCS-2 characters in a long-name entry.
constexpr std::size_t LongNameCharOffsets[LongNameCharsPerEntry] = {1,  3,  5,  7,  9,  14, 16,
                                                                    18, 20, 22, 24, 28, 30};

// Upper and lower case lie 0x20 apart in both ranges, so 0xE9 becomes 0xC9. 0xFF stays as it is
// because its capital lies outside Latin-1, and characters beyond these ranges match only
// themselves.
char16_t FoldCase(char16_t Char) {
  if (Char >= u'a' && Char <= u'z') {
    return static_cast<char16_t>(Char - 0x20);
  }
  // Latin-1 lower-case letters, except the division sign.
  if (Char >= 0xE0 && Char <= 0xFE && Char != 0xF7) {
    return static_cast<char16_t>(Char - 0x20);
  }
  return Char;
}

// Unpacks the bit fields without checking their ranges: Date 0x5A21 gives 45, 1 and 1, that is
// 2025-01-01. A zero date means no stamp, so the time is ignored too and every field stays 0.
FatTimestamp DecodeTimestamp(std::uint16_t Date, std::uint16_t Time) {
  FatTimestamp Stamp;
  if (Date == 0) {
    return Stamp;
  }
  Stamp.Year = static_cast<std::uint16_t>(1980 + (Date >> 9));
  Stamp.Month = static_cast<std::uint8_t>((Date >> 5) & 0x0F);
  Stamp.Day = static_cast<std::uint8_t>(Date & 0x1F);
  Stamp.Hour = static_cast<std::uint8_t>(Time >> 11);
  Stamp.Minute = static_cast<std::uint8_t>((Time >> 5) & 0x3F);
  Stamp.Second = static_cast<std::uint8_t>((Time & 0x1F) * 2);
  return Stamp;
}

// Rotates the sum right by one bit and adds the next byte, modulo 256: after 'A' the sum is 0x41,
// which rotates to 0xA0, and adding 'B' gives 0xE2. It runs over the 11 raw name bytes, padding
// included, so pass the entry as stored and not a decoded name.
std::uint8_t ShortNameChecksum(std::span<const std::uint8_t> Entry) {
  std::uint8_t Sum = 0;
  for (std::size_t Index = 0; Index < 11; Index++) {
    Sum = static_cast<std::uint8_t>(((Sum & 1) << 7) + (Sum >> 1) + Entry[Index]);
  }
  return Sum;
}

// The 8.3 name with the lower-case flags that some systems set in byte 12
// instead of writing a long name.
std::u16string DecodeShortName(std::span<const std::uint8_t> Entry) {
  auto Part = [&](std::size_t Start, std::size_t Length, bool Lower) {
    std::u16string Text;
    for (std::size_t Index = Start; Index < Start + Length; Index++) {
      std::uint8_t Byte = Entry[Index];
      // A name that really starts with 0xE5 is stored with 0x05, since 0xE5 in the first byte
      // marks a deleted entry.
      if (Index == 0 && Byte == 0x05) {
        Byte = DeletedMarker;
      }
      // Bytes are widened one to one with no code page, so those above 0x7F read as Latin-1.
      char16_t Char = Byte;
      if (Lower && Char >= u'A' && Char <= u'Z') {
        Char = static_cast<char16_t>(Char + 0x20);
      }
      Text.push_back(Char);
    }
    while (!Text.empty() && Text.back() == u' ') {
      Text.pop_back();
    }
    return Text;
  };
  // Each half has its own flag: "README  TXT" with both bits set becomes "readme.txt", and with
  // only 0x08 "readme.TXT".
  std::u16string Name = Part(0, 8, (Entry[12] & 0x08) != 0);
  std::u16string Extension = Part(8, 3, (Entry[12] & 0x10) != 0);
  if (!Extension.empty()) {
    Name += u'.';
    Name += Extension;
  }
  return Name;
}

// Gathers the long-name entries before a short entry. The entries come last
// part first; a break in the sequence or a checksum that does not match the
// short entry drops the long name, and the short name is used.
class LongNameCollector {
public:
  // The entry with bit 0x40 starts a name and tells how many parts it has. A 20-character name
  // arrives as 0x42 then 0x01: the first sizes Chars to 26 and fills slots 13 to 25, the second
  // fills 0 to 12 and brings Expected to 0.
  void Add(std::span<const std::uint8_t> Entry) {
    std::uint8_t Order = Entry[0];
    std::size_t Sequence = Order & 0x1F;
    if ((Order & 0x40) != 0) {
      if (Sequence == 0 || Sequence > LongNameMaximumEntries) {
        Reset();
        return;
      }
      Chars.assign(Sequence * LongNameCharsPerEntry, 0xFFFF);
      Expected = Sequence;
      Checksum = Entry[13];
      Valid = true;
    } else if (!Valid || Sequence != Expected || Entry[13] != Checksum) {
      Reset();
      return;
    }
    // Once all parts are in, Expected is 0, so a stray entry with number 0 passes the test above.
    // Without this check Sequence - 1 would wrap and index far outside Chars.
    if (Sequence == 0) {
      Reset();
      return;
    }
    for (std::size_t Index = 0; Index < LongNameCharsPerEntry; Index++) {
      Chars[(Sequence - 1) * LongNameCharsPerEntry + Index] =
          Le16(Entry, LongNameCharOffsets[Index]);
    }
    Expected = Sequence - 1;
  }

  // The long name for this short entry, or nothing.
  std::u16string Take(std::span<const std::uint8_t> ShortEntry) {
    std::u16string Name;
    // Expected is 0 only when every part has come, and the checksum ties the name to this short
    // entry rather than to one it was left behind by.
    if (Valid && Expected == 0 && Checksum == ShortNameChecksum(ShortEntry)) {
      for (char16_t Char : Chars) {
        // A name that fills its last entry exactly has no terminator; the loop then ends with the
        // buffer.
        if (Char == 0) {
          break;
        }
        Name.push_back(Char);
      }
    }
    // Reset on success and failure alike, so that a name cannot carry over to the next short
    // entry.
    Reset();
    return Name;
  }

  // Expected and Checksum keep their old values; Valid keeps them from being used until a new
  // starting entry sets them.
  void Reset() {
    Valid = false;
    Chars.clear();
  }

private:
  std::u16string Chars;
  // The part number the next entry must carry; 0 once the name is complete.
  std::size_t Expected = 0;
  std::uint8_t Checksum = 0;
  bool Valid = false;
};

bool IsPowerOfTwo(std::uint32_t Value) {
  return Value != 0 && (Value & (Value - 1)) == 0;
}

} // namespace

// The sizes are compared first because std::equal takes its length from A alone and would run past
// a shorter B.
bool FatNamesEqual(std::u16string_view A, std::u16string_view B) {
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(),
                    [](char16_t X, char16_t Y) { return FoldCase(X) == FoldCase(Y); });
}

// The order of steps matters: the type, offsets and FatCache must be set before the root is read
// for its label, since a FAT32 root is found by following its chain through the FAT.
FatVolume::FatVolume(std::shared_ptr<const BlockDevice> BlockDev) : Device(std::move(BlockDev)) {
  if (Device->SizeInBytes() < 512) {
    throw StorageError(EFI_UNSUPPORTED, "device too small for a FAT boot sector");
  }
  auto Boot = Device->ReadBytes(0, 512);
  // Failing here means "not FAT" and gives EFI_UNSUPPORTED; later layout failures go through
  // ThrowCorrupted.
  if ((Boot[0] != 0xEB && Boot[0] != 0xE9) || Boot[510] != 0x55 || Boot[511] != 0xAA) {
    throw StorageError(EFI_UNSUPPORTED, "no FAT boot sector");
  }
  BytesPerSector = Le16(Boot, 11);
  std::uint32_t SectorsPerCluster = Le8(Boot, 13);
  std::uint32_t ReservedSectors = Le16(Boot, 14);
  std::uint32_t FatCount = Le8(Boot, 16);
  std::uint32_t RootEntries = Le16(Boot, 17);
  // A zero 16-bit field means the count is in the 32-bit field; the FAT size below works the same
  // way.
  std::uint64_t TotalSectors = Le16(Boot, 19) != 0 ? Le16(Boot, 19) : Le32(Boot, 32);
  std::uint64_t SectorsPerFat = Le16(Boot, 22) != 0 ? Le16(Boot, 22) : Le32(Boot, 36);
  if (BytesPerSector < 512 || BytesPerSector > 4096 || !IsPowerOfTwo(BytesPerSector) ||
      !IsPowerOfTwo(SectorsPerCluster) || ReservedSectors == 0 || FatCount == 0 ||
      SectorsPerFat == 0 || TotalSectors == 0) {
    ThrowCorrupted("FAT boot sector has an invalid layout");
  }
  BytesPerCluster = BytesPerSector * SectorsPerCluster;
  if (BytesPerCluster > 64 * 1024) {
    ThrowCorrupted("FAT cluster of " + std::to_string(BytesPerCluster) + " bytes");
  }
  // Rounded up to whole sectors: 512 entries of 32 bytes take 32 sectors of 512 bytes. It is 0
  // when there is no fixed root directory.
  std::uint64_t RootDirSectors = (RootEntries * DirEntrySize + BytesPerSector - 1) / BytesPerSector;
  std::uint64_t MetaSectors = ReservedSectors + FatCount * SectorsPerFat + RootDirSectors;
  // Must come before the subtraction below, which is unsigned and would wrap.
  if (MetaSectors >= TotalSectors) {
    ThrowCorrupted("FAT volume has no data area");
  }
  // A volume may claim more sectors than its partition has: mformat given
  // an offset into a disk image sizes the volume to the end of the file,
  // past the partition (over the backup GPT). The FAT type still follows
  // from the boot sector's count, as every FAT driver computes it; the
  // clusters past the partition's end are there as far as the FAT goes, and
  // a read of one is EFI_VOLUME_CORRUPTED (the device refuses it).
  std::uint64_t Clusters = (TotalSectors - MetaSectors) / SectorsPerCluster;
  // Clusters are numbered from 2, so the highest number is the count plus 1. The limit keeps it at
  // 0x0FFFFFF6, below the bad-cluster and end-of-chain marks.
  if (Clusters == 0 || Clusters > 0x0FFFFFF5) {
    ThrowCorrupted("FAT volume with " + std::to_string(Clusters) + " clusters");
  }
  ClusterCount = static_cast<std::uint32_t>(Clusters);
  // The count alone decides the type: 4084 clusters are FAT12, 4085 FAT16 and 65525 FAT32.
  Kind = ClusterCount < 4085    ? FatType::Fat12
         : ClusterCount < 65525 ? FatType::Fat16
                                : FatType::Fat32;

  FatOffset = std::uint64_t{ReservedSectors} * BytesPerSector;
  FatBytes = SectorsPerFat * BytesPerSector;
  std::uint64_t EntryBits = Kind == FatType::Fat12 ? 12 : Kind == FatType::Fat16 ? 16 : 32;
  // The two extra entries are the reserved numbers 0 and 1. With 2847 FAT12 clusters, 2849 * 12
  // bits need 4274 bytes, so 9 sectors of 512 pass and 8 fail. NextCluster relies on this check,
  // as it does not compare its offset with the cache size.
  if (FatBytes * 8 < (std::uint64_t{ClusterCount} + 2) * EntryBits) {
    ThrowCorrupted("FAT too small for its clusters");
  }
  // Skips every copy of the FAT, though only the first is read.
  RootDirOffset = FatOffset + FatCount * FatBytes;
  RootDirBytes = static_cast<std::uint32_t>(RootDirSectors * BytesPerSector);
  DataOffset = RootDirOffset + RootDirBytes;
  std::size_t LabelOffset = 43;
  if (Kind == FatType::Fat32) {
    RootCluster = Le32(Boot, 44);
    if (RootEntries != 0 || RootCluster < 2 || RootCluster > ClusterCount + 1) {
      ThrowCorrupted("FAT32 boot sector has an invalid root directory");
    }
    LabelOffset = 71;
  } else if (RootEntries == 0) {
    ThrowCorrupted("FAT12/16 boot sector has no root directory");
  }
  // The label of the boot sector is used when the root holds none.
  if (Boot[LabelOffset - 5] == 0x29) {
    for (std::size_t Index = 0; Index < 11; Index++) {
      Label.push_back(Boot[LabelOffset + Index]);
    }
  }
  FatCache = Device->ReadBytes(FatOffset, static_cast<std::size_t>(FatBytes));
  auto RootBytes = ReadDirectoryBytes(Root());
  for (std::size_t Offset = 0; Offset + DirEntrySize <= RootBytes.size(); Offset += DirEntrySize) {
    std::span<const std::uint8_t> Entry(RootBytes.data() + Offset, DirEntrySize);
    if (Entry[0] == 0) {
      break;
    }
    // Long-name entries carry the volume ID bit too (0x0F includes 0x08), so they must be ruled
    // out before that bit is tested.
    if (Entry[0] != DeletedMarker && Entry[11] != LongNameAttributes &&
        (Entry[11] & FatAttributeVolumeId) != 0) {
      Label.assign(Entry.begin(), Entry.begin() + 11);
      break;
    }
  }
  while (!Label.empty() && Label.back() == u' ') {
    Label.pop_back();
  }
  // "NO NAME" is the usual filler for a volume without a label, so it is reported as empty.
  if (Label == u"NO NAME") {
    Label.clear();
  }
}

// Counts the data area only, without the reserved sectors, FATs and fixed root directory.
std::uint64_t FatVolume::VolumeBytes() const {
  return std::uint64_t{ClusterCount} * BytesPerCluster;
}

// Scans the whole in-memory FAT on each call; an entry of 0 marks a free cluster.
std::uint64_t FatVolume::FreeBytes() const {
  std::uint64_t Free = 0;
  for (std::uint32_t Cluster = 2; Cluster < ClusterCount + 2; Cluster++) {
    if (NextCluster(Cluster) == 0) {
      Free++;
    }
  }
  return Free * BytesPerCluster;
}

std::u16string FatVolume::VolumeLabel() const {
  return Label;
}

FatEntry FatVolume::Root() const {
  FatEntry Entry;
  Entry.Attributes = FatAttributeDirectory;
  // On FAT12/16 the 0 tells ReadDirectoryBytes to use the fixed root area, which has no cluster
  // chain.
  Entry.FirstCluster = Kind == FatType::Fat32 ? RootCluster : 0;
  return Entry;
}

// Cluster must lie between 2 and ClusterCount + 1; the callers see to that. The result is the raw
// entry, which may be a link, 0 or an end mark.
std::uint32_t FatVolume::NextCluster(std::uint32_t Cluster) const {
  switch (Kind) {
  case FatType::Fat12: {
    // Entries take one and a half bytes. Clusters 4 and 5 share bytes 6 to 8: 4 reads at offset 6
    // and keeps the low 12 bits, 5 reads at offset 7 and keeps the high 12.
    std::size_t Offset = Cluster + Cluster / 2;
    std::uint16_t Pair = Le16(FatCache, Offset);
    return (Cluster & 1) ? Pair >> 4 : Pair & 0x0FFF;
  }
  case FatType::Fat16:
    return Le16(FatCache, std::size_t{Cluster} * 2);
  case FatType::Fat32:
    // The top four bits are reserved and are not part of the cluster number.
    return Le32(FatCache, std::size_t{Cluster} * 4) & 0x0FFFFFFF;
  }
  return 0;
}

// The returned reference lasts only until a later call clears the cache, so don't keep it across
// another ClusterChain call.
const std::vector<std::uint32_t> &FatVolume::ClusterChain(std::uint32_t First) const {
  constexpr std::size_t MaximumCachedChains = 64;
  auto Found = Chains.find(First);
  if (Found != Chains.end()) {
    return Found->second;
  }
  // A chain that throws is not cached, so it fails again on every use.
  std::vector<std::uint32_t> Chain = WalkChain(First);
  if (Chains.size() >= MaximumCachedChains) {
    Chains.clear();
  }
  return Chains.emplace(First, std::move(Chain)).first->second;
}

// Follows links until an end mark: 5 -> 6 -> 0xFFF on FAT12 gives {5, 6}. A first cluster of 0 is
// an empty file and gives an empty chain.
std::vector<std::uint32_t> FatVolume::WalkChain(std::uint32_t First) const {
  std::vector<std::uint32_t> Chain;
  if (First == 0) {
    return Chain;
  }
  std::uint32_t EndOfChain = Kind == FatType::Fat12   ? 0x0FF8
                             : Kind == FatType::Fat16 ? 0xFFF8
                                                      : 0x0FFFFFF8;
  std::uint32_t Cluster = First;
  while (true) {
    // Also catches links to free (0) or bad clusters, as those values lie outside the valid range.
    if (Cluster < 2 || Cluster > ClusterCount + 1) {
      ThrowCorrupted("cluster chain from " + std::to_string(First) + " reaches cluster " +
                     std::to_string(Cluster));
    }
    // A chain longer than the volume has clusters must revisit one.
    if (Chain.size() >= ClusterCount) {
      ThrowCorrupted("cluster chain from " + std::to_string(First) + " loops");
    }
    Chain.push_back(Cluster);
    Cluster = NextCluster(Cluster);
    if (Cluster >= EndOfChain) {
      return Chain;
    }
  }
}

std::uint64_t FatVolume::ClusterOffset(std::uint32_t Cluster) const {
  // Cluster 2 is the first in the data area, so cluster 5 starts three clusters in. A number below
  // 2 would wrap.
  return DataOffset + std::uint64_t{Cluster - 2} * BytesPerCluster;
}

std::vector<std::uint8_t> FatVolume::ReadDirectoryBytes(const FatEntry &Directory) const {
  if (Kind != FatType::Fat32 && Directory.FirstCluster == 0) {
    return Device->ReadBytes(RootDirOffset, RootDirBytes);
  }
  std::vector<std::uint8_t> Bytes;
  for (std::uint32_t Cluster : ClusterChain(Directory.FirstCluster)) {
    auto Part = Device->ReadBytes(ClusterOffset(Cluster), BytesPerCluster);
    Bytes.insert(Bytes.end(), Part.begin(), Part.end());
  }
  return Bytes;
}

std::vector<FatEntry> FatVolume::ListDirectory(const FatEntry &Directory) const {
  if (!Directory.IsDirectory()) {
    throw StorageError(EFI_INVALID_PARAMETER, "not a directory");
  }
  std::vector<FatEntry> Entries;
  auto Bytes = ReadDirectoryBytes(Directory);
  LongNameCollector LongName;
  for (std::size_t Offset = 0; Offset + DirEntrySize <= Bytes.size(); Offset += DirEntrySize) {
    std::span<const std::uint8_t> Raw(Bytes.data() + Offset, DirEntrySize);
    // A first byte of 0 means that no entries follow, so the rest of the directory is not looked
    // at.
    if (Raw[0] == 0) {
      break;
    }
    if (Raw[0] == DeletedMarker) {
      LongName.Reset();
      continue;
    }
    if ((Raw[11] & 0x3F) == LongNameAttributes) {
      LongName.Add(Raw);
      continue;
    }
    // Taken before the skip below, so that a skipped entry still uses up any long name gathered so
    // far.
    std::u16string Long = LongName.Take(Raw);
    // "." and ".." are left out because Resolve handles them from its stack, without the entries
    // on disk.
    if ((Raw[11] & FatAttributeVolumeId) != 0 || Raw[0] == '.') {
      continue;
    }
    FatEntry Entry;
    Entry.Name = Long.empty() ? DecodeShortName(Raw) : Long;
    Entry.Attributes = Raw[11];
    Entry.FirstCluster = Le16(Raw, 26);
    // Only FAT32 uses the high half of the cluster number: 0x0001 and 0x0002 join to 0x10002.
    if (Kind == FatType::Fat32) {
      Entry.FirstCluster |= std::uint32_t{Le16(Raw, 20)} << 16;
    }
    Entry.FileSize = Entry.IsDirectory() ? 0 : Le32(Raw, 28);
    Entry.Created = DecodeTimestamp(Le16(Raw, 16), Le16(Raw, 14));
    // Only a date is stored for the last access, so its time is zero.
    Entry.Accessed = DecodeTimestamp(Le16(Raw, 18), 0);
    Entry.Modified = DecodeTimestamp(Le16(Raw, 24), Le16(Raw, 22));
    // A directory entry whose cluster is 0 would alias the root.
    if (Entry.IsDirectory() && Entry.FirstCluster == 0) {
      continue;
    }
    Entries.push_back(std::move(Entry));
  }
  return Entries;
}

std::optional<FatEntry> FatVolume::Lookup(const FatEntry &Directory,
                                          std::u16string_view Path) const {
  // The stack holds Directory alone, so ".." cannot climb above it. Use Resolve with the full
  // chain where parents matter.
  auto Chain = Resolve({Directory}, Path);
  if (!Chain) {
    return std::nullopt;
  }
  return Chain->back();
}

std::optional<std::vector<FatEntry>> FatVolume::Resolve(std::vector<FatEntry> Stack,
                                                        std::u16string_view Path) const {
  // An absolute path drops the given stack. An empty path returns the stack unchanged, or the root
  // if it was empty.
  if (Stack.empty() || (!Path.empty() && Path.front() == u'\\')) {
    Stack = {Root()};
  }
  std::size_t Position = 0;
  while (Position <= Path.size()) {
    std::size_t End = Path.find(u'\\', Position);
    if (End == std::u16string_view::npos) {
      End = Path.size();
    }
    std::u16string_view Component = Path.substr(Position, End - Position);
    Position = End + 1;
    // Makes leading, doubled and trailing separators harmless: "\a\\b\" has the components a and
    // b.
    if (Component.empty() || Component == u".") {
      continue;
    }
    if (Component == u"..") {
      // At the bottom of the stack ".." stays where it is, so the stack never becomes empty and
      // back() stays valid.
      if (Stack.size() > 1) {
        Stack.pop_back();
      }
      continue;
    }
    if (!Stack.back().IsDirectory()) {
      return std::nullopt;
    }
    // Each component reads its directory from the device again; only the cluster chains are
    // cached.
    auto Entries = ListDirectory(Stack.back());
    auto Found = std::find_if(Entries.begin(), Entries.end(), [&](const FatEntry &Entry) {
      return FatNamesEqual(Entry.Name, Component);
    });
    if (Found == Entries.end()) {
      return std::nullopt;
    }
    Stack.push_back(std::move(*Found));
  }
  return Stack;
}

std::size_t FatVolume::ReadFile(const FatEntry &File, std::uint64_t Offset,
                                std::span<std::uint8_t> Buffer) const {
  if (File.IsDirectory()) {
    throw StorageError(EFI_INVALID_PARAMETER, "not a file");
  }
  if (Offset >= File.FileSize || Buffer.empty()) {
    return 0;
  }
  const auto &Chain = ClusterChain(File.FirstCluster);
  // Checked for the whole file before anything is copied, so the index into Chain below stays in
  // range. A non-empty file with first cluster 0 fails here.
  if (std::uint64_t{Chain.size()} * BytesPerCluster < File.FileSize) {
    ThrowCorrupted("file of " + std::to_string(File.FileSize) + " bytes has only " +
                   std::to_string(Chain.size()) + " clusters");
  }
  std::size_t Wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(Buffer.size(), File.FileSize - Offset));
  std::size_t Done = 0;
  while (Done < Wanted) {
    std::uint64_t Position = Offset + Done;
    std::uint32_t Cluster = Chain[static_cast<std::size_t>(Position / BytesPerCluster)];
    std::uint32_t Within = static_cast<std::uint32_t>(Position % BytesPerCluster);
    // A piece ends at the cluster's edge, since the next cluster may lie elsewhere. With 4096-byte
    // clusters, 4000 bytes from offset 5000 are read as 3192 bytes from position 904 of the second
    // cluster, then 808 from the third.
    std::size_t Piece = std::min<std::size_t>(Wanted - Done, BytesPerCluster - Within);
    auto Bytes = Device->ReadBytes(ClusterOffset(Cluster) + Within, Piece);
    std::copy(Bytes.begin(), Bytes.end(), Buffer.begin() + static_cast<std::ptrdiff_t>(Done));
    Done += Piece;
  }
  return Done;
}

std::vector<std::uint8_t> FatVolume::ReadWholeFile(const FatEntry &File) const {
  std::vector<std::uint8_t> Bytes(File.FileSize);
  // ReadFile fills the full-size buffer before resize runs, which then sets the length to the
  // count returned.
  Bytes.resize(ReadFile(File, 0, Bytes));
  return Bytes;
}

} // namespace hostdxe::storage
