// SPDX-License-Identifier: MIT
#include "host/devices/storage/DiskImageBuilder.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "host/devices/storage/BlockDevice.h"
#include "host/devices/storage/Bytes.h"
#include "host/devices/storage/PartitionTable.h"

namespace hostdxe::storage {

namespace {

// Builds FAT volumes and GPT disks as raw bytes, either in one memory buffer or written in pieces
// to a sparse block device. For a volume, one writer object turns paths into a tree, picks short
// names, assigns clusters and then copies data into place; the order matters because later steps
// read what earlier ones stored in the tree. For a disk, partitions are placed first, the entry
// array is filled and checksummed, and the primary and backup headers that carry the checksum
// follow. Input that does not fit ends in std::invalid_argument instead of a partial image.
constexpr std::uint32_t SectorSize = 512;
constexpr std::size_t DirEntrySize = 32;
// Packed FAT date: years since 1980 from bit 9, month from bit 5, day in the low bits, so 44, 1
// and 1 give 0x5821. A constant instead of the clock keeps two builds of the same spec identical.
constexpr std::uint16_t FixedDate = ((2024 - 1980) << 9) | (1 << 5) | 1; // 2024-01-01
// Size of the FAT12 and FAT16 root directory, a fixed region outside the clusters: 512 entries of
// 32 bytes fill exactly 32 sectors. ChooseLayout uses 0 for FAT32, whose root is an ordinary
// cluster chain.
constexpr std::uint32_t RootEntryCount = 512;

// Takes both letter cases and throws on anything else, so GuidFromText needs no digit check of its
// own.
std::uint8_t HexValue(char Char) {
  if (Char >= '0' && Char <= '9') {
    return static_cast<std::uint8_t>(Char - '0');
  }
  if (Char >= 'a' && Char <= 'f') {
    return static_cast<std::uint8_t>(Char - 'a' + 10);
  }
  if (Char >= 'A' && Char <= 'F') {
    return static_cast<std::uint8_t>(Char - 'A' + 10);
  }
  throw std::invalid_argument("not a hexadecimal digit");
}

// One file or directory of the tree being written.
struct Node {
  std::string Name;
  bool Directory = false;
  // Borrowed from the FatFile in the spec and null for a directory. The spec must stay unchanged
  // until the image is built.
  const std::vector<std::uint8_t> *Contents = nullptr;
  // Owns the children. The upper-case key makes names that differ only in ASCII case collide, as
  // they would on a FAT volume.
  std::map<std::string, std::unique_ptr<Node>, std::less<>> Children; // by upper-case name
  // Borrowed pointers into Children. This order decides the order of the directory entries, the
  // alias numbers and the cluster assignment, so the image follows the order of the files in the
  // spec.
  std::vector<Node *> Order;                                          // in insertion order
  // Stays 0 for an empty file and for the FAT12 or FAT16 root, neither of which has a chain.
  std::uint32_t FirstCluster = 0;
  std::uint32_t ClusterCount = 0;
  // A first byte of 0 means that no name has been assigned yet; AssignShortNames tests for it in
  // its second pass.
  std::array<std::uint8_t, 11> ShortName{};
  bool NeedsLongName = false;
};

// Folds ASCII letters only and ignores the locale, so other bytes pass through unchanged and the
// keys do not depend on the host's settings.
std::string Upper(std::string_view Text) {
  std::string Result(Text);
  for (char &Char : Result) {
    if (Char >= 'a' && Char <= 'z') {
      Char = static_cast<char>(Char - 0x20);
    }
  }
  return Result;
}

// Lower case is refused on purpose: such a name then fails ExactShortName and gets a long-name
// entry that preserves its spelling.
bool IsShortNameChar(char Char) {
  return (Char >= 'A' && Char <= 'Z') || (Char >= '0' && Char <= '9') ||
         std::strchr("!#$%&'()-@^_`{}~", Char) != nullptr;
}

// The name as an 8.3 entry when it is one already (upper case, valid
// characters, at most one dot).
std::optional<std::array<std::uint8_t, 11>> ExactShortName(std::string_view Name) {
  // The split is at the first dot, so a second dot ends up in the extension and is refused below.
  // "BOOTX64.EFI" becomes "BOOTX64", one space and "EFI", while "boot.efi", "A.B.C" and "NAME."
  // return nothing and need an alias.
  std::size_t Dot = Name.find('.');
  std::string_view Base = Name.substr(0, Dot);
  std::string_view Extension = Dot == std::string_view::npos ? "" : Name.substr(Dot + 1);
  if (Base.empty() || Base.size() > 8 || Extension.size() > 3 ||
      Extension.find('.') != std::string_view::npos ||
      (Dot != std::string_view::npos && Extension.empty())) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 11> Short;
  Short.fill(' ');
  for (std::size_t Index = 0; Index < Base.size(); Index++) {
    if (!IsShortNameChar(Base[Index])) {
      return std::nullopt;
    }
    Short[Index] = static_cast<std::uint8_t>(Base[Index]);
  }
  for (std::size_t Index = 0; Index < Extension.size(); Index++) {
    if (!IsShortNameChar(Extension[Index])) {
      return std::nullopt;
    }
    Short[8 + Index] = static_cast<std::uint8_t>(Extension[Index]);
  }
  return Short;
}

// A unique "BASIS~N.EXT" alias for a name that needs a long-name entry.
std::array<std::uint8_t, 11> MakeAlias(std::string_view Name,
                                       const std::set<std::array<std::uint8_t, 11>> &Taken) {
  // The split here is at the last dot, and spaces and other dots are dropped. "my file.v2.text"
  // gives the base "MYFILEV2" and the extension "TEX", and thus "MYFILE~1.TEX" when that is free.
  std::string UpperName = Upper(Name);
  std::size_t Dot = UpperName.rfind('.');
  std::string Base, Extension;
  for (std::size_t Index = 0; Index < UpperName.size(); Index++) {
    char Char = UpperName[Index];
    if (Index == Dot) {
      continue;
    }
    if (Char == ' ' || Char == '.') {
      continue;
    }
    char Mapped = IsShortNameChar(Char) ? Char : '_';
    if (Dot != std::string::npos && Index > Dot) {
      if (Extension.size() < 3) {
        Extension.push_back(Mapped);
      }
    } else {
      Base.push_back(Mapped);
    }
  }
  // A name such as ".config" has nothing before its dot, and the alias still needs a base, so it
  // becomes "_~1.CON".
  if (Base.empty()) {
    Base = "_";
  }
  for (int Number = 1; Number < 1000000; Number++) {
    std::string Tail = "~" + std::to_string(Number);
    // The base shrinks as the number grows, which keeps base and tail within 8 characters. The
    // longest tail, "~999999", has 7 and leaves room for one character of the base.
    std::string Basis = Base.substr(0, 8 - Tail.size()) + Tail;
    std::array<std::uint8_t, 11> Short;
    Short.fill(' ');
    std::copy(Basis.begin(), Basis.end(), Short.begin());
    std::copy(Extension.begin(), Extension.end(), Short.begin() + 8);
    if (!Taken.contains(Short)) {
      return Short;
    }
  }
  throw std::invalid_argument("too many names like " + std::string(Name));
}

// Rotates the 8-bit sum right by one bit and adds the next byte. Long-name entries carry the
// result so that a reader can tell whether they belong to the short entry after them; it must be
// computed from the final ShortName.
std::uint8_t ShortNameChecksum(const std::array<std::uint8_t, 11> &Short) {
  std::uint8_t Sum = 0;
  for (std::uint8_t Byte : Short) {
    Sum = static_cast<std::uint8_t>(((Sum & 1) << 7) + (Sum >> 1) + Byte);
  }
  return Sum;
}

// One entry holds 13 characters, so 13 characters need one entry and 14 need two. NeedsLongName
// must be settled before this is called.
std::size_t LongNameEntryCount(const Node &Item) {
  return Item.NeedsLongName ? (Item.Name.size() + 12) / 13 : 0;
}

// Allocate sizes the directory with this count and WriteTree sizes its buffer with it, so it has
// to match the entries WriteTree really emits. A new kind of entry must be added in both places,
// or entries run past the buffer.
std::size_t DirectoryEntryCount(const Node &Directory, bool IsRoot, bool WithLabel) {
  std::size_t Count = IsRoot ? (WithLabel ? 1 : 0) : 2; // "." and ".."
  for (const Node *Child : Directory.Order) {
    Count += 1 + LongNameEntryCount(*Child);
  }
  return Count;
}

// Geometry of one volume, in sectors of 512 bytes. On disk the order is reserved sectors, two FATs
// of SectorsPerFat, the fixed root region if RootEntries is not 0, then ClusterCount clusters
// numbered from 2.
struct Layout {
  FatType Type;
  std::uint32_t SectorsPerCluster;
  std::uint32_t ReservedSectors;
  std::uint32_t RootEntries;
  std::uint32_t SectorsPerFat;
  std::uint32_t ClusterCount;
  std::uint64_t TotalSectors;
};

std::uint32_t EntryBits(FatType Type) {
  return Type == FatType::Fat12 ? 12 : Type == FatType::Fat16 ? 16 : 32;
}

// Readers derive the FAT type from the cluster count, not from a label, so a count outside the
// range would make them misread the table. The FAT32 limit also keeps the highest cluster number,
// count plus 1, below the reserved values at the top of the 28-bit range.
bool ClusterCountFits(FatType Type, std::uint64_t Clusters) {
  switch (Type) {
  case FatType::Fat12:
    return Clusters >= 1 && Clusters < 4085;
  case FatType::Fat16:
    return Clusters >= 4085 && Clusters < 65525;
  case FatType::Fat32:
    return Clusters >= 65525 && Clusters < 0x0FFFFFF5;
  }
  return false;
}

// The smallest cluster size that gives the FAT type a valid cluster count;
// the FAT size is iterated to its fixed point since it depends on the count.
Layout ChooseLayout(std::uint64_t TotalSectors, FatType Type) {
  // FAT32 reserves 32 sectors because its FSInfo sector and backup boot sectors live there; the
  // other types need just the boot sector.
  Layout Result{Type,
                0,
                Type == FatType::Fat32 ? 32U : 1U,
                Type == FatType::Fat32 ? 0U : RootEntryCount,
                0,
                0,
                TotalSectors};
  std::uint64_t RootSectors = Result.RootEntries * DirEntrySize / SectorSize;
  for (std::uint32_t PerCluster = 1; PerCluster <= 128; PerCluster *= 2) {
    // FatSectors starts too small and only grows, and each growth leaves fewer clusters to
    // describe, so the loop settles quickly. For 2048 sectors of FAT12, the first round has 35
    // sectors of metadata and 2013 clusters, which need 6 FAT sectors; the second has 45 and 2003
    // clusters, which still need 6, and it stops.
    std::uint64_t FatSectors = 1;
    std::uint64_t Clusters = 0;
    for (int Round = 0; Round < 16; Round++) {
      std::uint64_t Meta = Result.ReservedSectors + 2 * FatSectors + RootSectors;
      // No room for data at this FAT size. Zero clusters suit no type, so the attempt is rejected
      // below.
      if (Meta >= TotalSectors) {
        Clusters = 0;
        break;
      }
      Clusters = (TotalSectors - Meta) / PerCluster;
      // The 2 extra entries are the reserved table slots 0 and 1. The sum is in bits and rounds up
      // to full sectors of 4096 bits.
      std::uint64_t Needed =
          ((Clusters + 2) * EntryBits(Type) + SectorSize * 8 - 1) / (SectorSize * 8);
      if (Needed <= FatSectors) {
        break;
      }
      FatSectors = Needed;
    }
    // An 8192-sector FAT12 volume yields 8111 clusters at one sector each, too many for the type,
    // and 4067 at two sectors each, so it gets two. If no size up to 128 sectors fits, the
    // function throws.
    if (ClusterCountFits(Type, Clusters)) {
      Result.SectorsPerCluster = PerCluster;
      Result.SectorsPerFat = static_cast<std::uint32_t>(FatSectors);
      Result.ClusterCount = static_cast<std::uint32_t>(Clusters);
      return Result;
    }
  }
  throw std::invalid_argument("a volume of " + std::to_string(TotalSectors) +
                              " sectors cannot hold this FAT type");
}

// Writes a volume piece by piece onto a disk from a first block on: the
// boot sectors, both FATs, the directories and the files. Nothing else is
// written, so on a sparse disk the volume costs what it holds, not its size.
class FatWriter {
public:
  FatWriter(const FatVolumeSpec &VolumeSpec, BlockDevice &Target, std::uint64_t FirstLba)
      : Spec(VolumeSpec), Disk(Target), Start(FirstLba) {
    std::uint64_t TotalSectors = Spec.SizeInBytes / SectorSize;
    FatType Type = Spec.Type                                 ? *Spec.Type
                   : Spec.SizeInBytes < 16ULL * 1024 * 1024  ? FatType::Fat12
                   : Spec.SizeInBytes < 512ULL * 1024 * 1024 ? FatType::Fat16
                                                             : FatType::Fat32;
    Shape = ChooseLayout(TotalSectors, Type);
    ClusterBytes = Shape.SectorsPerCluster * SectorSize;
    if (TotalSectors > Disk.BlockCount() || Start > Disk.BlockCount() - TotalSectors) {
      throw std::invalid_argument("the volume does not fit on the disk");
    }
    Fat.assign(std::size_t{Shape.SectorsPerFat} * SectorSize, 0);
    RootNode.Directory = true;
    Label.fill(' ');
    std::string UpperLabel = Upper(Spec.Label);
    std::copy_n(UpperLabel.begin(), std::min<std::size_t>(11, UpperLabel.size()), Label.begin());
    WithLabel = UpperLabel != "NO NAME" && !UpperLabel.empty();
  }

  void Write() {
    for (const FatFile &File : Spec.Files) {
      AddFile(File);
    }
    AssignShortNames(RootNode);
    SetFatEntry(0, 0x0FFFFFF8);
    SetFatEntry(1, 0x0FFFFFFF);
    Allocate(RootNode, true);
    WriteTree(RootNode, nullptr);
    WriteBootSector();
    std::uint64_t FatStart = std::uint64_t{Shape.ReservedSectors} * SectorSize;
    for (int Copy = 0; Copy < 2; Copy++) {
      Put(FatStart + Copy * Fat.size(), Fat);
    }
  }

private:
  // Walks the path from the root and creates missing directories on the way. Both slash kinds
  // separate components, and empty components are skipped, so a leading or doubled slash does no
  // harm.
  void AddFile(const FatFile &File) {
    Node *Current = &RootNode;
    std::string Path = File.Path;
    std::replace(Path.begin(), Path.end(), '/', '\\');
    std::size_t Position = 0;
    while (Position < Path.size()) {
      std::size_t End = std::min(Path.find('\\', Position), Path.size());
      std::string Component = Path.substr(Position, End - Position);
      Position = End + 1;
      if (Component.empty()) {
        continue;
      }
      // End equals the path's length for the final component, which puts Position one past it.
      // With a trailing slash Position merely equals the length, so "A/B/" makes B a directory and
      // is refused after the loop.
      bool Last = Position > Path.size();
      std::string Key = Upper(Component);
      auto Found = Current->Children.find(Key);
      if (Found == Current->Children.end()) {
        auto Child = std::make_unique<Node>();
        Child->Name = Component;
        Child->Directory = !Last;
        // The raw pointer stays valid after the move below, because moving a unique_ptr does not
        // move the node it owns.
        Current->Order.push_back(Child.get());
        Found = Current->Children.emplace(Key, std::move(Child)).first;
      } else if (Last || !Found->second->Directory) {
        throw std::invalid_argument(File.Path + ": the name is used twice");
      }
      Current = Found->second.get();
    }
    if (Current == &RootNode || Current->Directory) {
      throw std::invalid_argument(File.Path + ": not a file path");
    }
    Current->Contents = &File.Contents;
  }

  // Two passes, so that names already in 8.3 form keep it. With a single pass, "Readme.txt" could
  // take "README~1.TXT" before a later file of exactly that name was seen. Aliases need be unique
  // only within one directory, hence a fresh set per call.
  void AssignShortNames(Node &Directory) {
    std::set<std::array<std::uint8_t, 11>> Taken;
    for (Node *Child : Directory.Order) {
      if (auto Exact = ExactShortName(Child->Name); Exact && !Taken.contains(*Exact)) {
        Child->ShortName = *Exact;
        Taken.insert(*Exact);
      }
    }
    for (Node *Child : Directory.Order) {
      if (Child->ShortName[0] == 0) {
        Child->ShortName = MakeAlias(Child->Name, Taken);
        Child->NeedsLongName = true;
        Taken.insert(Child->ShortName);
      }
      if (Child->Directory) {
        AssignShortNames(*Child);
      }
    }
  }

  // Hands out one contiguous run from NextFree and links it in the FAT; nothing is ever freed.
  // Because runs are contiguous, WriteTree can copy a file or directory in one piece. Zero bytes
  // give cluster 0 and no chain.
  std::uint32_t AllocateClusters(std::uint64_t Bytes) {
    std::uint32_t Count = static_cast<std::uint32_t>((Bytes + ClusterBytes - 1) / ClusterBytes);
    if (Count == 0) {
      return 0;
    }
    // Valid numbers run from 2 to ClusterCount + 1, so ClusterCount + 2 - NextFree are left.
    // Comparing with the remainder avoids a sum that could wrap.
    if (Count > Shape.ClusterCount + 2 - NextFree) {
      throw std::invalid_argument("the files do not fit in the volume");
    }
    std::uint32_t First = NextFree;
    for (std::uint32_t Index = 0; Index < Count; Index++) {
      // For three clusters from 5, entries 5 and 6 hold 6 and 7, and entry 7 holds the end mark.
      SetFatEntry(First + Index, Index + 1 == Count ? 0x0FFFFFFF : First + Index + 1);
    }
    NextFree += Count;
    return First;
  }

  // Gives a directory its clusters before its children. On FAT32 the root is therefore the first
  // to allocate and gets cluster 2, the number WriteBootSector writes as a constant.
  void Allocate(Node &Directory, bool IsRoot) {
    std::uint64_t DirBytes = DirectoryEntryCount(Directory, IsRoot, WithLabel) * DirEntrySize;
    if (IsRoot && Shape.Type != FatType::Fat32) {
      if (DirBytes > Shape.RootEntries * DirEntrySize) {
        throw std::invalid_argument("too many entries in the root directory");
      }
    } else {
      // A FAT32 root without label or files has 0 bytes of entries but must still own a cluster,
      // hence the minimum of 1 byte.
      Directory.FirstCluster = AllocateClusters(std::max<std::uint64_t>(DirBytes, 1));
      Directory.ClusterCount = static_cast<std::uint32_t>(
          (std::max<std::uint64_t>(DirBytes, 1) + ClusterBytes - 1) / ClusterBytes);
    }
    for (Node *Child : Directory.Order) {
      if (Child->Directory) {
        Allocate(*Child, false);
      } else {
        Child->FirstCluster = AllocateClusters(Child->Contents->size());
      }
    }
  }

  // Valid from cluster 2 upwards, since the data area starts with that number. For an empty file's
  // cluster 0 the subtraction would wrap, which is why WriteTree skips the copy for empty
  // contents.
  std::uint64_t ClusterOffset(std::uint32_t Cluster) const {
    std::uint64_t RootSectors = Shape.RootEntries * DirEntrySize / SectorSize;
    return (Shape.ReservedSectors + 2ULL * Shape.SectorsPerFat + RootSectors) * SectorSize +
           std::uint64_t{Cluster - 2} * ClusterBytes;
  }

  // Fills a zeroed 32-byte entry. The cluster number is split, high half at 20 and low half at 26;
  // on FAT12 and FAT16 the high half is 0. The time fields are left at 0, which means midnight.
  static void WriteShortEntry(std::span<std::uint8_t> Entry,
                              const std::array<std::uint8_t, 11> &Name, std::uint8_t Attributes,
                              std::uint32_t Cluster, std::uint32_t Size) {
    std::copy(Name.begin(), Name.end(), Entry.begin());
    Entry[11] = Attributes;
    Put16(Entry, 16, FixedDate);
    Put16(Entry, 18, FixedDate);
    Put16(Entry, 20, static_cast<std::uint16_t>(Cluster >> 16));
    Put16(Entry, 24, FixedDate);
    Put16(Entry, 26, static_cast<std::uint16_t>(Cluster));
    Put32(Entry, 28, Size);
  }

  // Writes the directory's entries and, below it, its files and
  // subdirectories.
  void WriteTree(Node &Directory, const Node *Parent) {
    bool IsRoot = &Directory == &RootNode;
    std::vector<std::uint8_t> Entries(DirectoryEntryCount(Directory, IsRoot, WithLabel) *
                                      DirEntrySize);
    std::size_t Slot = 0;
    auto Next = [&]() {
      return std::span<std::uint8_t>(Entries.data() + DirEntrySize * Slot++, DirEntrySize);
    };
    if (IsRoot && WithLabel) {
      WriteShortEntry(Next(), Label, FatAttributeVolumeId, 0, 0);
    }
    if (!IsRoot) {
      std::array<std::uint8_t, 11> Dot, DotDot;
      Dot.fill(' ');
      DotDot.fill(' ');
      Dot[0] = DotDot[0] = DotDot[1] = '.';
      WriteShortEntry(Next(), Dot, FatAttributeDirectory, Directory.FirstCluster, 0);
      // ".." of a directory in the root names cluster 0, as FAT requires.
      std::uint32_t ParentCluster = Parent == &RootNode ? 0 : Parent->FirstCluster;
      WriteShortEntry(Next(), DotDot, FatAttributeDirectory, ParentCluster, 0);
    }
    for (Node *Child : Directory.Order) {
      std::size_t LongCount = LongNameEntryCount(*Child);
      std::u16string Wide(Child->Name.begin(), Child->Name.end());
      std::uint8_t Checksum = ShortNameChecksum(Child->ShortName);
      for (std::size_t Part = LongCount; Part >= 1; Part--) {
        auto Entry = Next();
        Entry[0] = static_cast<std::uint8_t>(Part | (Part == LongCount ? 0x40 : 0));
        Entry[11] = 0x0F;
        Entry[13] = Checksum;
        static constexpr std::size_t Offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (std::size_t Index = 0; Index < 13; Index++) {
          std::size_t CharIndex = (Part - 1) * 13 + Index;
          std::uint16_t Unit = CharIndex < Wide.size()    ? Wide[CharIndex]
                               : CharIndex == Wide.size() ? 0
                                                          : 0xFFFF;
          Put16(Entry, Offsets[Index], Unit);
        }
      }
      std::uint32_t Size =
          Child->Directory ? 0 : static_cast<std::uint32_t>(Child->Contents->size());
      WriteShortEntry(Next(), Child->ShortName,
                      Child->Directory ? FatAttributeDirectory : FatAttributeArchive,
                      Child->FirstCluster, Size);
      if (Child->Directory) {
        WriteTree(*Child, &Directory);
      } else if (!Child->Contents->empty()) {
        Put(ClusterOffset(Child->FirstCluster), *Child->Contents);
      }
    }
    std::uint64_t Offset = IsRoot && Shape.Type != FatType::Fat32
                               ? (Shape.ReservedSectors + 2ULL * Shape.SectorsPerFat) * SectorSize
                               : ClusterOffset(Directory.FirstCluster);
    Put(Offset, Entries);
  }

  // Changes the in-memory FAT; Build copies it into the image twice afterwards, so later calls
  // would not reach the image.
  void SetFatEntry(std::uint32_t Cluster, std::uint32_t Value) {
    switch (Shape.Type) {
    case FatType::Fat12: {
      // FAT12 entries take one and a half bytes, and neighbours share a byte. Cluster 2 is the low
      // 12 bits of the pair at byte 3, cluster 3 the high 12 bits of the pair at byte 4, so the
      // neighbour's 4 bits have to be kept.
      std::size_t Offset = Cluster + Cluster / 2;
      std::uint16_t Pair = static_cast<std::uint16_t>(Fat[Offset] | (Fat[Offset + 1] << 8));
      std::uint16_t Twelve = static_cast<std::uint16_t>(Value & 0x0FFF);
      Pair = (Cluster & 1) ? static_cast<std::uint16_t>((Pair & 0x000F) | (Twelve << 4))
                           : static_cast<std::uint16_t>((Pair & 0xF000) | Twelve);
      Put16(Fat, Offset, Pair);
      break;
    }
    case FatType::Fat16:
      Put16(Fat, std::size_t{Cluster} * 2, static_cast<std::uint16_t>(Value));
      break;
    case FatType::Fat32:
      Put32(Fat, std::size_t{Cluster} * 4, Value & 0x0FFFFFFF);
      break;
    }
  }

  // Bytes at a sector-aligned Offset of the volume; the last sector is
  // filled up with zeros, which is what the volume holds there (files,
  // directories and FATs each start a sector and own it to its end).
  void Put(std::uint64_t Offset, std::span<const std::uint8_t> Bytes) {
    const std::size_t Whole = Bytes.size() / SectorSize * SectorSize;
    if (Whole != 0) {
      Disk.Write(Start + Offset / SectorSize, Bytes.first(Whole));
    }
    if (Whole != Bytes.size()) {
      std::vector<std::uint8_t> Last(SectorSize, 0);
      std::copy(Bytes.begin() + static_cast<std::ptrdiff_t>(Whole), Bytes.end(), Last.begin());
      Disk.Write(Start + (Offset + Whole) / SectorSize, Last);
    }
  }

  // The boot sector, and on FAT32 the FSInfo sector and the backup copy of
  // both at sector 6.
  void WriteBootSector() {
    std::vector<std::uint8_t> Sectors(3 * SectorSize, 0);
    std::span<std::uint8_t> Boot(Sectors.data(), SectorSize);
    bool Is32 = Shape.Type == FatType::Fat32;
    Boot[0] = 0xEB;
    Boot[1] = Is32 ? 0x58 : 0x3C;
    Boot[2] = 0x90;
    std::memcpy(&Boot[3], "HOSTDXE ", 8);
    Put16(Boot, 11, SectorSize);
    Boot[13] = static_cast<std::uint8_t>(Shape.SectorsPerCluster);
    Put16(Boot, 14, static_cast<std::uint16_t>(Shape.ReservedSectors));
    Boot[16] = 2;
    Put16(Boot, 17, static_cast<std::uint16_t>(Shape.RootEntries));
    if (!Is32 && Shape.TotalSectors < 0x10000) {
      Put16(Boot, 19, static_cast<std::uint16_t>(Shape.TotalSectors));
    } else {
      Put32(Boot, 32, static_cast<std::uint32_t>(Shape.TotalSectors));
    }
    Boot[21] = 0xF8;
    Put16(Boot, 24, 32); // sectors per track
    Put16(Boot, 26, 64); // heads
    Put32(Boot, 28, Spec.HiddenSectors);
    std::size_t Extended = 36;
    if (Is32) {
      Put32(Boot, 36, Shape.SectorsPerFat);
      Put32(Boot, 44, 2); // root cluster
      Put16(Boot, 48, 1); // FSInfo sector
      Put16(Boot, 50, 6); // backup boot sector
      Extended = 64;
    } else {
      Put16(Boot, 22, static_cast<std::uint16_t>(Shape.SectorsPerFat));
    }
    Boot[Extended] = 0x80;
    Boot[Extended + 2] = 0x29;
    Put32(Boot, Extended + 3, Spec.VolumeId);
    std::copy(Label.begin(), Label.end(), Boot.begin() + static_cast<std::ptrdiff_t>(Extended + 7));
    const char *TypeText = Is32                           ? "FAT32   "
                           : Shape.Type == FatType::Fat16 ? "FAT16   "
                                                          : "FAT12   ";
    std::memcpy(&Boot[Extended + 18], TypeText, 8);
    Boot[510] = 0x55;
    Boot[511] = 0xAA;
    if (Is32) {
      std::span<std::uint8_t> Info(Sectors.data() + SectorSize, SectorSize);
      Put32(Info, 0, 0x41615252);
      Put32(Info, 484, 0x61417272);
      Put32(Info, 488, Shape.ClusterCount + 2 - NextFree);
      Put32(Info, 492, NextFree);
      Put32(Info, 508, 0xAA550000);
      Put(6 * SectorSize, Sectors);
    }
    Put(0, Is32 ? std::span<const std::uint8_t>(Sectors) : Boot);
  }

  const FatVolumeSpec &Spec;
  BlockDevice &Disk;
  std::uint64_t Start;
  Layout Shape;
  std::uint32_t ClusterBytes;
  std::vector<std::uint8_t> Fat;
  Node RootNode;
  std::array<std::uint8_t, 11> Label;
  bool WithLabel = false;
  // Lowest unassigned cluster; everything from 2 up to it is in use.
  std::uint32_t NextFree = 2;
};

constexpr std::uint64_t GptEntryCount = 128;
constexpr std::uint64_t GptEntrySize = 128;
// 128 entries of 128 bytes are 16384 bytes, or 32 sectors. With the MBR and the header in front,
// the first usable LBA is 34.
constexpr std::uint64_t GptEntrySectors = GptEntryCount * GptEntrySize / SectorSize;
constexpr std::uint64_t PartitionAlignment = 2048; // 1 MiB

// Writes the GPT header of LBA MyLba into Header (one sector).
void WriteGptHeaderSector(std::span<std::uint8_t> Header, std::uint64_t MyLba,
                          std::uint64_t OtherLba, std::uint64_t EntryLba, std::uint64_t FirstUsable,
                          std::uint64_t LastUsable, const GuidBytes &DiskGuid,
                          std::uint32_t EntryCrc) {
  // Expects a zeroed sector, since the reserved fields are not written. The primary and the backup
  // header differ in MyLba, OtherLba and EntryLba, and therefore in their own checksum.
  std::memcpy(Header.data(), "EFI PART", 8);
  Put32(Header, 8, 0x00010000);
  Put32(Header, 12, 92);
  Put64(Header, 24, MyLba);
  Put64(Header, 32, OtherLba);
  Put64(Header, 40, FirstUsable);
  Put64(Header, 48, LastUsable);
  std::copy(DiskGuid.begin(), DiskGuid.end(), Header.begin() + 56);
  Put64(Header, 72, EntryLba);
  Put32(Header, 80, GptEntryCount);
  Put32(Header, 84, GptEntrySize);
  Put32(Header, 88, EntryCrc);
  // Computed last, over the 92 header bytes with this field still 0, as the GPT format defines it.
  // Any field set after this line would invalidate the header.
  Put32(Header, 16, Crc32(Header.subspan(0, 92)));
}

// The protective MBR of a GPT disk of TotalSectors: one partition of type
// EEh over the whole disk.
void WriteProtectiveMbr(std::span<std::uint8_t> Mbr, std::uint64_t TotalSectors) {
  // The start in the old head, sector, cylinder form is 0, 2, 0, which is LBA 1; the end is set to
  // the maximum.
  Mbr[446 + 1] = 0x00;
  Mbr[446 + 2] = 0x02;
  Mbr[446 + 4] = 0xEE;
  Mbr[446 + 5] = Mbr[446 + 6] = Mbr[446 + 7] = 0xFF;
  Put32(Mbr, 446 + 8, 1);
  // The size excludes the MBR itself and saturates at the 32-bit limit for disks too large for the
  // field.
  Put32(Mbr, 446 + 12,
        static_cast<std::uint32_t>(std::min<std::uint64_t>(TotalSectors - 1, 0xFFFFFFFF)));
  Mbr[510] = 0x55;
  Mbr[511] = 0xAA;
}

struct PlacedPartition {
  std::uint64_t Start;
  std::uint64_t Count;
};

std::vector<PlacedPartition> PlacePartitions(const GptDiskSpec &Spec) {
  std::uint64_t TotalSectors = Spec.SizeInBytes / SectorSize;
  if (TotalSectors < PartitionAlignment + 2 * (GptEntrySectors + 2)) {
    throw std::invalid_argument("disk too small for a GPT");
  }
  std::uint64_t LastUsable = TotalSectors - GptEntrySectors - 2;
  std::uint64_t Next = PartitionAlignment;
  std::vector<PlacedPartition> Placed;
  for (const GptPartitionSpec &Part : Spec.Partitions) {
    std::uint64_t Count = Part.SizeInBytes == 0
                              ? (LastUsable + 1 > Next ? LastUsable + 1 - Next : 0)
                              : (Part.SizeInBytes + SectorSize - 1) / SectorSize;
    if (Count == 0 || Next > LastUsable || Count > LastUsable + 1 - Next ||
        (Part.Volume && Part.Volume->SizeInBytes / SectorSize > Count)) {
      throw std::invalid_argument("partition " + std::to_string(Placed.size() + 1) +
                                  " does not fit on the disk");
    }
    Placed.push_back({Next, Count});
    Next = (Next + Count + PartitionAlignment - 1) / PartitionAlignment * PartitionAlignment;
  }
  if (Placed.size() > GptEntryCount) {
    throw std::invalid_argument("too many partitions");
  }
  return Placed;
}

// The protective MBR, both GPT headers and both entry arrays of a disk of
// Total blocks.
void WriteGptStructures(BlockDevice &Disk, std::span<const std::uint8_t> Entries,
                        const GuidBytes &DiskGuid) {
  const std::uint64_t Total = Disk.BlockCount();
  const std::uint64_t FirstUsable = 2 + GptEntrySectors;
  const std::uint64_t BackupEntryLba = Total - 1 - GptEntrySectors;
  const std::uint64_t LastUsable = BackupEntryLba - 1;
  const std::uint32_t EntryCrc = Crc32(Entries);
  std::vector<std::uint8_t> Head((2 + GptEntrySectors) * SectorSize, 0);
  WriteProtectiveMbr(std::span(Head.data(), SectorSize), Total);
  WriteGptHeaderSector(std::span(Head.data() + SectorSize, SectorSize), 1, Total - 1, 2,
                       FirstUsable, LastUsable, DiskGuid, EntryCrc);
  std::copy(Entries.begin(), Entries.end(), Head.begin() + 2 * SectorSize);
  Disk.Write(0, Head);
  std::vector<std::uint8_t> Tail((GptEntrySectors + 1) * SectorSize, 0);
  std::copy(Entries.begin(), Entries.end(), Tail.begin());
  WriteGptHeaderSector(std::span(Tail.data() + GptEntrySectors * SectorSize, SectorSize), Total - 1,
                       1, BackupEntryLba, FirstUsable, LastUsable, DiskGuid, EntryCrc);
  Disk.Write(BackupEntryLba, Tail);
}

// One entry of the array: type, unique GUID, first and last block, name.
void PutGptEntry(std::span<std::uint8_t> Entry, const GuidBytes &Type, const GuidBytes &Unique,
                 std::uint64_t Start, std::uint64_t Count, std::u16string_view Name) {
  std::copy(Type.begin(), Type.end(), Entry.begin());
  std::copy(Unique.begin(), Unique.end(), Entry.begin() + 16);
  Put64(Entry, 32, Start);
  Put64(Entry, 40, Start + Count - 1);
  for (std::size_t Char = 0; Char < std::min<std::size_t>(36, Name.size()); Char++) {
    Put16(Entry, 56 + Char * 2, Name[Char]);
  }
}

} // namespace

// The first three fields are byte-swapped and the rest keep their order:
// "00112233-4455-6677-8899-AABBCCDDEEFF" becomes 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF.
GuidBytes GuidFromText(std::string_view Text) {
  static constexpr std::size_t Dashes[] = {8, 13, 18, 23};
  // The length test comes first, so the dash positions are in range when they are read.
  if (Text.size() != 36 || std::any_of(std::begin(Dashes), std::end(Dashes),
                                       [&](std::size_t At) { return Text[At] != '-'; })) {
    throw std::invalid_argument("not a GUID: " + std::string(Text));
  }
  std::array<std::uint8_t, 16> Registry{};
  std::size_t Out = 0;
  for (std::size_t Index = 0; Index < Text.size(); Index++) {
    if (Text[Index] == '-') {
      continue;
    }
    std::uint8_t High = HexValue(Text[Index]);
    std::uint8_t Low = HexValue(Text[++Index]);
    Registry[Out++] = static_cast<std::uint8_t>(High << 4 | Low);
  }
  // The first three fields are stored little-endian.
  GuidBytes Bytes = Registry;
  std::reverse(Bytes.begin(), Bytes.begin() + 4);
  std::reverse(Bytes.begin() + 4, Bytes.begin() + 6);
  std::reverse(Bytes.begin() + 6, Bytes.begin() + 8);
  return Bytes;
}

void WriteFatVolume(const FatVolumeSpec &Spec, BlockDevice &Disk, std::uint64_t StartLba) {
  FatWriter(Spec, Disk, StartLba).Write();
}

std::vector<std::uint8_t> BuildFatVolume(const FatVolumeSpec &Spec) {
  MemoryBlockDevice Volume(std::vector<std::uint8_t>(Spec.SizeInBytes / SectorSize * SectorSize));
  WriteFatVolume(Spec, Volume, 0);
  return Volume.Bytes();
}

// Index counts from 0 in spec order. An index past the end throws std::out_of_range, and a spec
// that does not fit throws as in BuildGptDisk.
std::uint64_t GptPartitionStartLba(const GptDiskSpec &Spec, std::size_t Index) {
  return PlacePartitions(Spec).at(Index).Start;
}

std::shared_ptr<BlockDevice> BuildGptDisk(const GptDiskSpec &Spec) {
  const auto Placed = PlacePartitions(Spec);
  auto Disk = std::make_shared<SparseBlockDevice>(Spec.SizeInBytes / SectorSize);
  std::vector<std::uint8_t> Entries(GptEntryCount * GptEntrySize, 0);
  for (std::size_t Index = 0; Index < Placed.size(); Index++) {
    const GptPartitionSpec &Part = Spec.Partitions[Index];
    PutGptEntry(std::span(Entries).subspan(Index * GptEntrySize, GptEntrySize), Part.TypeGuid,
                Part.UniqueGuid, Placed[Index].Start, Placed[Index].Count, Part.Name);
    if (Part.Volume) {
      WriteFatVolume(*Part.Volume, *Disk, Placed[Index].Start);
    }
  }
  WriteGptStructures(*Disk, Entries, Spec.DiskGuid);
  return Disk;
}

std::shared_ptr<BlockDevice> BuildEfiSystemDisk(const EfiSystemDiskSpec &Spec) {
  FatVolumeSpec Esp;
  Esp.SizeInBytes = Spec.EspSizeInBytes;
  Esp.Type = FatType::Fat32;
  Esp.Label = "ESP";
  Esp.HiddenSectors = 2048;
  Esp.Files = Spec.Files;
  GptDiskSpec Disk;
  Disk.SizeInBytes = Spec.DiskSizeInBytes;
  Disk.DiskGuid = Spec.DiskGuid;
  Disk.Partitions.push_back({EfiSystemPartitionType, Spec.EspGuid, u"EFI system partition",
                             Spec.EspSizeInBytes, std::move(Esp)});
  return BuildGptDisk(Disk);
}

// The placed disk is written piece by piece into a sparse device: the
// protective MBR, both GPT headers and entry arrays, and each partition's FAT
// volume at its start. Everything else reads as zeros.
std::shared_ptr<BlockDevice> BuildPlacedGptDisk(const PlacedGptDiskSpec &Spec) {
  const std::uint64_t Total = Spec.BlockCount;
  if (Total < PartitionAlignment + 2 * (GptEntrySectors + 2)) {
    throw std::invalid_argument("disk of " + std::to_string(Total) +
                                " blocks is too small for a GPT");
  }
  const std::uint64_t FirstUsable = 2 + GptEntrySectors;
  const std::uint64_t LastUsable = Total - 2 - GptEntrySectors;
  auto Disk = std::make_shared<SparseBlockDevice>(Total);
  std::vector<std::uint8_t> Entries(GptEntryCount * GptEntrySize, 0);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Taken;
  for (const PlacedPartitionSpec &Part : Spec.Partitions) {
    const std::string Name = "partition " + std::to_string(Part.Number);
    if (Part.Number == 0 || Part.Number > GptEntryCount) {
      throw std::invalid_argument(Name + ": a GPT has entries 1 to " +
                                  std::to_string(GptEntryCount));
    }
    if (Part.BlockCount == 0 || Part.StartLba < FirstUsable || Part.StartLba > LastUsable ||
        Part.BlockCount > LastUsable + 1 - Part.StartLba) {
      throw std::invalid_argument(Name + " does not fit between LBA " +
                                  std::to_string(FirstUsable) + " and " +
                                  std::to_string(LastUsable));
    }
    for (const auto &[Start, Count] : Taken) {
      if (Part.StartLba < Start + Count && Start < Part.StartLba + Part.BlockCount) {
        throw std::invalid_argument(Name + " overlaps another partition");
      }
    }
    std::span<std::uint8_t> Entry(Entries.data() + (Part.Number - 1) * GptEntrySize, GptEntrySize);
    if (Entry[32] != 0 ||
        std::any_of(Entry.begin(), Entry.begin() + 16, [](auto B) { return B; })) {
      throw std::invalid_argument(Name + " is given twice");
    }
    Taken.emplace_back(Part.StartLba, Part.BlockCount);
    PutGptEntry(Entry, Part.TypeGuid, Part.UniqueGuid, Part.StartLba, Part.BlockCount, u"");
    // The volume need not fill its partition: a small FAT volume holds the
    // loaders, whatever size the partition has.
    FatVolumeSpec Volume;
    Volume.SizeInBytes = std::min<std::uint64_t>(Part.BlockCount * SectorSize, 4u << 20);
    Volume.Label = "ESP";
    Volume.HiddenSectors =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(Part.StartLba, 0xFFFFFFFF));
    Volume.Files = Part.Files;
    WriteFatVolume(Volume, *Disk, Part.StartLba);
  }
  WriteGptStructures(*Disk, Entries, Spec.DiskGuid);
  return Disk;
}

} // namespace hostdxe::storage
