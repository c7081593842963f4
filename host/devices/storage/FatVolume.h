// SPDX-License-Identifier: MIT
//
// A read-only FAT12/16/32 volume over a block device. Mount validates the
// boot sector and the layout against the device; every cluster chain is
// walked with a step limit of the volume's cluster count, so a loop in the
// chain or a cluster number outside the volume is EFI_VOLUME_CORRUPTED, as
// is a file whose size passes the end of its chain. A volume larger than its
// device mounts; reading a cluster past the device's end is an error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/devices/storage/BlockDevice.h"

namespace hostdxe::storage {

enum class FatType { Fat12, Fat16, Fat32 };

// A date and time as FAT stores them (local time, two-second resolution).
struct FatTimestamp {
  std::uint16_t Year = 0;
  std::uint8_t Month = 0;
  std::uint8_t Day = 0;
  std::uint8_t Hour = 0;
  std::uint8_t Minute = 0;
  std::uint8_t Second = 0;
};

constexpr std::uint8_t FatAttributeReadOnly = 0x01;
constexpr std::uint8_t FatAttributeHidden = 0x02;
constexpr std::uint8_t FatAttributeSystem = 0x04;
constexpr std::uint8_t FatAttributeVolumeId = 0x08;
constexpr std::uint8_t FatAttributeDirectory = 0x10;
constexpr std::uint8_t FatAttributeArchive = 0x20;

struct FatEntry {
  std::u16string Name; // the long name when there is one, else the short name
  std::uint8_t Attributes = 0;
  std::uint32_t FirstCluster = 0; // 0: empty file, or the root directory
  std::uint32_t FileSize = 0;
  FatTimestamp Created;
  FatTimestamp Accessed;
  FatTimestamp Modified;
  bool IsDirectory() const { return (Attributes & FatAttributeDirectory) != 0; }
};

class FatVolume {
public:
  // Throws StorageError (EFI_VOLUME_CORRUPTED for a bad boot sector or a
  // layout that does not fit the device, EFI_UNSUPPORTED for no FAT at all).
  explicit FatVolume(std::shared_ptr<const BlockDevice> Device);

  FatType Type() const { return Kind; }
  std::uint32_t ClusterSize() const { return BytesPerCluster; }
  std::uint64_t VolumeBytes() const;
  std::uint64_t FreeBytes() const;
  std::u16string VolumeLabel() const;

  // The root directory (name empty, directory attribute set).
  FatEntry Root() const;
  // The entries of a directory in on-disk order, without "." and "..".
  std::vector<FatEntry> ListDirectory(const FatEntry &Directory) const;
  // Looks Path up from Directory: components separated by '\', compared
  // without regard to case; "." and ".." are resolved; a leading '\' starts
  // at the root. nullopt when a component does not exist.
  std::optional<FatEntry> Lookup(const FatEntry &Directory, std::u16string_view Path) const;
  // As Lookup, from a directory given with its parents (Chain.front() is
  // the root, Chain.back() the directory); returns the chain of the entry
  // found, so that ".." can be resolved from it later.
  std::optional<std::vector<FatEntry>> Resolve(std::vector<FatEntry> Chain,
                                               std::u16string_view Path) const;
  // Reads up to Buffer.size() bytes of a file from Offset; returns the count.
  std::size_t ReadFile(const FatEntry &File, std::uint64_t Offset,
                       std::span<std::uint8_t> Buffer) const;
  std::vector<std::uint8_t> ReadWholeFile(const FatEntry &File) const;

private:
  std::uint32_t NextCluster(std::uint32_t Cluster) const;
  const std::vector<std::uint32_t> &ClusterChain(std::uint32_t First) const;
  std::vector<std::uint32_t> WalkChain(std::uint32_t First) const;
  std::vector<std::uint8_t> ReadDirectoryBytes(const FatEntry &Directory) const;
  std::uint64_t ClusterOffset(std::uint32_t Cluster) const;

  std::shared_ptr<const BlockDevice> Device;
  FatType Kind = FatType::Fat12;
  std::uint32_t BytesPerSector = 0;
  std::uint32_t BytesPerCluster = 0;
  std::uint64_t FatOffset = 0; // bytes
  std::uint64_t FatBytes = 0;
  std::uint64_t RootDirOffset = 0; // FAT12/16 fixed root directory
  std::uint32_t RootDirBytes = 0;
  std::uint64_t DataOffset = 0;
  std::uint32_t ClusterCount = 0;
  std::uint32_t RootCluster = 0; // FAT32
  std::u16string Label;
  std::vector<std::uint8_t> FatCache;
  // Chains already walked, by first cluster: a file read piece by piece
  // walks its chain once. Cleared when it grows past a few dozen chains.
  mutable std::map<std::uint32_t, std::vector<std::uint32_t>> Chains;
};

// Case-insensitive comparison of two names as FAT compares them.
bool FatNamesEqual(std::u16string_view A, std::u16string_view B);

} // namespace hostdxe::storage
