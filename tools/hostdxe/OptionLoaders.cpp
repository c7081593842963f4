// SPDX-License-Identifier: MIT
#include "tools/hostdxe/OptionLoaders.h"

#include <algorithm>
#include <cstring>

#include "host/core/Ucs2Text.h"
#include "host/devices/storage/BlockDevice.h"
#include "host/devices/storage/FatVolume.h"
#include "host/devices/storage/PartitionTable.h"
#include "host/devices/storage/StorageError.h"

namespace hostdxe::tool {
namespace {

// Turns the raw bytes of a boot option into the bytes of the loader it names. ReadOptionPath
// extracts the partition identity and file name, FindPartition looks for that partition on the
// machine's disks, and FindOptionLoader opens it as a FAT volume and reads the file. Each stage
// needs the result of the one before, and a failure ends the search with its reason in Missing.
// Image is set only when the whole chain succeeds.
constexpr std::uint8_t MediaType = 4, HardDriveSubType = 1, FilePathSubType = 4, EndType = 0x7F;
constexpr std::size_t HardDriveNodeSize = 42;
// Larger than any loader a machine's disks hold; a file above it is not read.
constexpr std::uint32_t MaximumLoaderSize = 256U << 20;

struct HardDrive {
  std::uint32_t Number = 0;
  std::array<std::uint8_t, 16> Signature{};
};

struct OptionPath {
  std::optional<HardDrive> Partition;
  std::u16string File;
};

// The first instance of the option's file path list.
std::optional<OptionPath> ReadOptionPath(std::span<const std::uint8_t> Option) {
  // Four bytes of attributes and two of list length come before the description, which starts at
  // offset 6.
  if (Option.size() < 6) {
    return std::nullopt;
  }
  std::size_t ListLength = Option[4] | static_cast<std::size_t>(Option[5]) << 8;
  std::size_t At = 6;
  // Walks the description in two-byte units up to its zero terminator. Without one the check below
  // fails: with 10 bytes and no terminator, At stops at 10, becomes 12 and exceeds the size.
  while (At + 1 < Option.size() && (Option[At] != 0 || Option[At + 1] != 0)) {
    At += 2;
  }
  At += 2;
  // At is compared with the size first because the subtraction is unsigned and would wrap if At
  // were larger.
  if (At > Option.size() || Option.size() - At < ListLength) {
    return std::nullopt;
  }
  std::span<const std::uint8_t> List = Option.subspan(At, ListLength);
  OptionPath Path;
  // Node cannot pass List.size(), since each Length is checked against the bytes left, so the
  // subtraction does not wrap.
  for (std::size_t Node = 0; List.size() - Node >= 4;) {
    std::uint8_t Type = List[Node], SubType = List[Node + 1];
    std::size_t Length = List[Node + 2] | static_cast<std::size_t>(List[Node + 3]) << 8;
    // A length below 4 could not cover the node's own header, and a length of 0 would keep the
    // loop on the same node for ever.
    if (Length < 4 || Length > List.size() - Node || Type == EndType) {
      break;
    }
    std::span<const std::uint8_t> Bytes = List.subspan(Node, Length);
    if (Type == MediaType && SubType == HardDriveSubType && Length >= HardDriveNodeSize) {
      HardDrive Found;
      std::memcpy(&Found.Number, Bytes.data() + 4, 4);
      std::memcpy(Found.Signature.data(), Bytes.data() + 24, 16);
      // If the path holds several hard-drive nodes, the last one counts.
      Path.Partition = Found;
    } else if (Type == MediaType && SubType == FilePathSubType) {
      // Text from successive file-path nodes is joined as it stands, so "\EFI" and "\a.efi" give
      // "\EFI\a.efi". An odd byte at the end of a node is ignored.
      for (std::size_t Unit = 4; Unit + 1 < Length; Unit += 2) {
        char16_t Character = static_cast<char16_t>(Bytes[Unit] | Bytes[Unit + 1] << 8);
        if (Character == 0) {
          break;
        }
        Path.File += Character;
      }
    }
    Node += Length;
  }
  return Path;
}

std::shared_ptr<storage::BlockDevice> FindPartition(const machine::MachineDescription &Machine,
                                                    const HardDrive &Wanted) {
  for (const auto &Controller : Machine.StorageControllers) {
    for (const auto &Drive : Controller.Drives) {
      if (!Drive.Disk) {
        continue;
      }
      for (const storage::Partition &Each : storage::ReadPartitions(*Drive.Disk)) {
        // Number and signature must both match; the first match in the machine's order of
        // controllers and drives is used.
        if (Each.Number == Wanted.Number && Each.Signature == Wanted.Signature) {
          return std::make_shared<storage::BlockRange>(Drive.Disk, Each.StartLba, Each.BlockCount);
        }
      }
    }
  }
  return nullptr;
}

} // namespace

OptionLoader FindOptionLoader(const machine::MachineDescription &Machine,
                              std::span<const std::uint8_t> LoadOption) {
  OptionLoader Loader;
  std::optional<OptionPath> Path = ReadOptionPath(LoadOption);
  if (!Path) {
    Loader.Missing = "the option is malformed";
    return Loader;
  }
  // Set before the checks that follow, so a caller can show the path even when no image is found.
  Loader.FilePath = Ucs2ToDisplay(Path->File);
  if (!Path->Partition) {
    Loader.Missing = "its path names no disk partition (a network, firmware or removable-media "
                     "option)";
    return Loader;
  }
  if (Path->File.empty()) {
    Loader.Missing = "its path names no file (the firmware looks for the removable-media loader)";
    return Loader;
  }
  std::shared_ptr<storage::BlockDevice> Partition = FindPartition(Machine, *Path->Partition);
  if (!Partition) {
    Loader.Missing = "no disk of the machine holds its partition";
    return Loader;
  }
  // Opening the volume, looking up the file and reading it can each throw StorageError; all of
  // them end as text in Missing.
  try {
    storage::FatVolume Volume(Partition);
    std::optional<storage::FatEntry> File = Volume.Lookup(Volume.Root(), Path->File);
    if (!File || File->IsDirectory()) {
      Loader.Missing = "no such file on its partition";
    } else if (File->FileSize > MaximumLoaderSize) {
      Loader.Missing =
          "the file is larger than any loader (" + std::to_string(File->FileSize) + " bytes)";
    } else {
      Loader.Image = Volume.ReadWholeFile(*File);
    }
  } catch (const storage::StorageError &Error) {
    Loader.Missing = std::string("its partition holds no FAT file system: ") + Error.what();
  }
  return Loader;
}

} // namespace hostdxe::tool
