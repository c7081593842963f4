// SPDX-License-Identifier: MIT
//
// Disk images made with the real tools (sgdisk, sfdisk, mkfs.vfat, mtools)
// at test time, in a temporary directory that is removed afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/devices/storage/PartitionTable.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TemporaryDirectory.h"

namespace hostdxe::testing {

class TempDir : public TemporaryDirectory {
public:
  TempDir() : TemporaryDirectory("hostdxe-storage") {}
};

// Runs a shell command; throws std::runtime_error with its output when it
// fails. Returns what it wrote to stdout and stderr.
std::string RunTool(const std::string &Command);

// Deterministic pseudo-random contents, so a misplaced cluster shows.
std::vector<std::uint8_t> PatternBytes(std::size_t Size, std::uint32_t Seed);

// A file that the fixtures copy in, with its path inside the volume.
struct FixtureFile {
  std::string VolumePath; // with '/' separators, as mtools takes it
  std::vector<std::uint8_t> Contents;
};

// The files every fixture volume holds: a boot loader path, a long name, a
// lower-case name, an empty file and a file of many clusters.
std::vector<FixtureFile> StandardFixtureFiles();

// A FAT volume file of SizeKiB made by mkfs.vfat with FatBits 12, 16 or 32,
// with Files copied in by mcopy.
std::filesystem::path MakeFatVolume(const TempDir &Dir, const std::string &Name,
                                    std::uint32_t SizeKiB, int FatBits,
                                    const std::vector<FixtureFile> &Files);

// Writes Volume into Disk at byte Offset (dd conv=notrunc).
void PlaceVolume(const std::filesystem::path &Disk, const std::filesystem::path &Volume,
                 std::uint64_t OffsetBytes);

// The acceptance disks: a 64 MiB GPT disk (sgdisk) whose partition 1, at
// LBA 2048 with 40 MiB and unique GUID AcceptanceEspGuid, is a FAT32 EFI
// system partition; and a 32 MiB MBR disk (sfdisk, signature 0x1234ABCD)
// whose partition 1, at LBA 2048 with 16 MiB, is FAT16. Both hold
// StandardFixtureFiles().
inline constexpr const char *AcceptanceEspGuid = "5A1D2C3B-0E0F-4A5B-8C9D-102132435465";
std::filesystem::path MakeAcceptanceGptDisk(const TempDir &Dir);
std::filesystem::path MakeAcceptanceMbrDisk(const TempDir &Dir);

// Partition 1 of the acceptance GPT disk, as the partition driver should
// describe it.
storage::Partition AcceptanceEspPartition();

} // namespace hostdxe::testing
