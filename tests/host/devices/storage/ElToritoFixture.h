// SPDX-License-Identifier: MIT
//
// The fixed part of the El Torito discs the tests build: a boot record at
// sector 17 that names a boot catalog at sector 19, and the catalog's
// validation entry with its checksum. The tests add the catalog's entries.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "host/devices/storage/Bytes.h"

namespace hostdxe::testing {

inline constexpr std::size_t DiscSectorSize = 2048;

// Writes the boot record and the validation entry into Disc (at least 20
// sectors) and returns the catalog sector.
inline std::span<std::uint8_t> WriteElToritoCatalogHeader(std::span<std::uint8_t> Disc) {
  std::uint8_t *Record = &Disc[17 * DiscSectorSize];
  std::memcpy(Record + 1, "CD001", 5);
  Record[6] = 1;
  std::memcpy(Record + 7, "EL TORITO SPECIFICATION", 23);
  storage::Put32(Disc.subspan(17 * DiscSectorSize), 0x47, 19);
  std::span<std::uint8_t> Catalog = Disc.subspan(19 * DiscSectorSize, DiscSectorSize);
  Catalog[0] = 1;
  Catalog[1] = 0xEF;
  Catalog[30] = 0x55;
  Catalog[31] = 0xAA;
  std::uint16_t Sum = 0;
  for (std::size_t Offset = 0; Offset < 32; Offset += 2) {
    Sum = static_cast<std::uint16_t>(Sum + storage::Le16(Catalog, Offset));
  }
  storage::Put16(Catalog, 28, static_cast<std::uint16_t>(-Sum));
  return Catalog;
}

} // namespace hostdxe::testing
