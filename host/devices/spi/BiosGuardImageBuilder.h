// SPDX-License-Identifier: MIT
//
// BIOS Guard update images in the format the firmware reads and this host's
// BIOS Guard service runs (docs/bios-guard.md): the text header (signature,
// update kind, configuration, entry lines) and packages of erase and program
// commands, each with the certificate the service accepts. Tests build any
// image with BuildBiosGuardImage; BuildBiosRegionUpdate makes the usual
// one, an update that writes a whole new BIOS region.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hostdxe::spi {

struct BiosGuardCommand {
  std::uint32_t Command; // 1 erase, 2 program, 0 end
  std::uint32_t FlashAddress = 0;
  std::uint32_t DataOffset = 0;
  std::uint32_t Length = 0;
};

struct BiosGuardPackageSpec {
  std::vector<BiosGuardCommand> Script;
  std::vector<std::uint8_t> Data;
  bool BadCertificate = false;
};

struct BiosGuardEntrySpec {
  char Type = '1';
  std::string Name;
  unsigned Count = 1;
};

struct BiosGuardImageSpec {
  char Kind = 'b';
  // The configuration text's hexadecimal digits; nullopt leaves the fixed
  // configuration text out (the record cannot be read).
  std::optional<std::string> ConfigurationHex = std::string();
  std::vector<BiosGuardEntrySpec> Entries;
  std::vector<BiosGuardPackageSpec> Packages;
  // Replaces the header size the builder computes.
  std::optional<std::uint32_t> HeaderSize;
};

std::vector<std::uint8_t> BuildBiosGuardPackage(const BiosGuardPackageSpec &Spec);
std::vector<std::uint8_t> BuildBiosGuardImage(const BiosGuardImageSpec &Spec);

// The data one package of BuildBiosRegionUpdate carries at most: it stays
// well inside the BIOS Guard execution area.
inline constexpr std::size_t BiosRegionPackageData = 1u << 20;

// An update that erases the flash from FlashAddress (a flash linear address,
// a multiple of 4 KiB) for Region's size (a multiple of 4 KiB, at least one
// block) and programs Region there, in packages of at most
// BiosRegionPackageData bytes, all run by one entry. Throws
// std::invalid_argument for a region or address that does not fit those
// rules.
std::vector<std::uint8_t> BuildBiosRegionUpdate(std::span<const std::uint8_t> Region,
                                                std::uint32_t FlashAddress);

} // namespace hostdxe::spi
