// SPDX-License-Identifier: MIT
//
// The partition tables of a disk: GPT (with its backup) and MBR (with the
// logical partitions of an extended partition). Each partition carries what
// its Hard Drive device path node holds. Everything read from the disk is
// checked: a header or entry that does not fit the disk is ignored, never
// trusted, and the extended-partition chain cannot loop.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/devices/storage/BlockDevice.h"

namespace hostdxe::storage {

// The values of the Hard Drive node's MBRType and SignatureType fields.
enum class PartitionFormat : std::uint8_t { Mbr = 1, Gpt = 2 };
enum class SignatureKind : std::uint8_t { None = 0, MbrSignature = 1, Guid = 2 };

struct Partition {
  std::uint32_t Number = 0; // GPT: entry index + 1; MBR: 1-4 primary, 5.. logical
  std::uint64_t StartLba = 0;
  std::uint64_t BlockCount = 0;
  PartitionFormat Format = PartitionFormat::Mbr;
  SignatureKind SignatureType = SignatureKind::None;
  // GPT: the unique partition GUID as stored; MBR: the disk signature in
  // the first four bytes, the rest zero.
  std::array<std::uint8_t, 16> Signature{};
  std::array<std::uint8_t, 16> TypeGuid{}; // GPT only
  std::uint8_t OsType = 0;                 // MBR only
  bool Bootable = false;                   // MBR active flag
  std::u16string Name;                     // GPT only
};

// The GPT partitions when LBA 0 holds a protective MBR and the primary (or
// else the backup) header and entry array are valid; nullopt otherwise.
std::optional<std::vector<Partition>> ReadGptPartitions(const BlockDevice &Disk);

// The MBR partitions when LBA 0 is a valid MBR that is not a protective one;
// nullopt otherwise.
std::optional<std::vector<Partition>> ReadMbrPartitions(const BlockDevice &Disk);

// GPT when valid, else MBR, else no partitions.
std::vector<Partition> ReadPartitions(const BlockDevice &Disk);

// The GUID type of the EFI system partition, as stored on disk.
extern const std::array<std::uint8_t, 16> EfiSystemPartitionType;

} // namespace hostdxe::storage
