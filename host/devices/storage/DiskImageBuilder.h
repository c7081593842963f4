// SPDX-License-Identifier: MIT
//
// Builds disk images in memory without outside tools: a FAT12/16/32 volume
// holding a tree of files, and a GPT disk (protective MBR, primary and
// backup headers and entry arrays) holding such volumes. The host uses it
// for the built-in machine's disks and for the disks a machine file has
// built; the results pass sgdisk -v and fsck.vfat. Disks are sparse: only
// what is written on them (the tables, the FATs' used part, directories
// and files) takes memory, so a machine of hundreds of disks costs what
// they hold.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/devices/storage/FatVolume.h"

namespace hostdxe::storage {

using GuidBytes = std::array<std::uint8_t, 16>;

// The on-disk bytes of a GUID written in registry form 8-4-4-4-12 (the
// first three fields little-endian). Throws std::invalid_argument.
GuidBytes GuidFromText(std::string_view Text);

struct FatFile {
  std::string Path; // components separated by '\' or '/', e.g. "EFI\BOOT\BOOTX64.EFI"
  std::vector<std::uint8_t> Contents;
};

struct FatVolumeSpec {
  std::uint64_t SizeInBytes = 16 * 1024 * 1024;
  // The FAT type; chosen from the size when not given (FAT12 below 16 MiB,
  // FAT16 below 512 MiB, FAT32 above).
  std::optional<FatType> Type;
  std::string Label = "NO NAME";
  std::uint32_t VolumeId = 0x12345678;
  // The LBA of the volume on its disk, stored as the hidden-sector count.
  std::uint32_t HiddenSectors = 0;
  std::vector<FatFile> Files;
};

class BlockDevice;

// Writes a formatted volume of SizeInBytes (rounded down to 512-byte
// sectors) onto Disk from StartLba on; only its structures and files are
// written. Throws std::invalid_argument when the files do not fit, the size
// does not allow the requested FAT type or the volume leaves the disk.
void WriteFatVolume(const FatVolumeSpec &Spec, BlockDevice &Disk, std::uint64_t StartLba);
// The same volume as bytes.
std::vector<std::uint8_t> BuildFatVolume(const FatVolumeSpec &Spec);

struct GptPartitionSpec {
  GuidBytes TypeGuid{};
  GuidBytes UniqueGuid{};
  std::u16string Name;
  std::uint64_t SizeInBytes = 0;       // 0: the rest of the disk
  std::optional<FatVolumeSpec> Volume; // written at the partition's start
};

struct GptDiskSpec {
  std::uint64_t SizeInBytes = 64 * 1024 * 1024;
  GuidBytes DiskGuid{};
  std::vector<GptPartitionSpec> Partitions;
};

// Partitions start on 1 MiB boundaries in the order given, with 128 entries
// in each entry array. Throws std::invalid_argument when they do not fit.
std::shared_ptr<BlockDevice> BuildGptDisk(const GptDiskSpec &Spec);

// A system disk as a machine needs it: a GPT disk whose first partition
// is a FAT32 EFI system partition (at LBA 2048) holding Files.
struct EfiSystemDiskSpec {
  std::uint64_t DiskSizeInBytes = 64 * 1024 * 1024;
  std::uint64_t EspSizeInBytes = 40 * 1024 * 1024;
  GuidBytes DiskGuid = GuidFromText("6E6F6E65-0000-4000-8000-686F73746478");
  GuidBytes EspGuid = GuidFromText("6E6F6E65-0001-4000-8000-686F73746478");
  std::vector<FatFile> Files;
};
std::shared_ptr<BlockDevice> BuildEfiSystemDisk(const EfiSystemDiskSpec &Spec);

// A GPT disk of any size whose partitions sit exactly where a stored device
// path says they are: partition Number (its entry in the array) from
// StartLba for BlockCount blocks, each holding a FAT volume with Files (at
// most 4 MiB of it; a volume need not fill its partition), so a disk of
// terabytes costs what its structures do. Throws std::invalid_argument for
// partitions that overlap, repeat a number or do not fit.
struct PlacedPartitionSpec {
  std::uint32_t Number = 1;
  std::uint64_t StartLba = 2048;
  std::uint64_t BlockCount = 0;
  GuidBytes UniqueGuid{};
  GuidBytes TypeGuid = GuidFromText("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"); // EFI system
  std::vector<FatFile> Files;
};
struct PlacedGptDiskSpec {
  std::uint64_t BlockCount = 0; // 512-byte blocks
  GuidBytes DiskGuid{};
  std::vector<PlacedPartitionSpec> Partitions;
};
std::shared_ptr<BlockDevice> BuildPlacedGptDisk(const PlacedGptDiskSpec &Spec);

// The starting LBA that BuildGptDisk gives the partition at Index.
std::uint64_t GptPartitionStartLba(const GptDiskSpec &Spec, std::size_t Index);

} // namespace hostdxe::storage
