// SPDX-License-Identifier: MIT
//
// A machine's legacy BIOS: the BBS table entries it reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostdxe::legacy {

struct BbsEntryDescription {
  std::uint16_t DeviceType = 0x02;     // BBS_TYPE_HARDDRIVE
  std::uint16_t BootPriority = 0xFFFE; // unprioritized
  std::uint32_t Bus = 0;
  std::uint32_t Device = 0;
  std::uint32_t Function = 0;
  std::uint8_t Class = 0x01;
  std::uint8_t SubClass = 0x06;
  std::string Description; // ASCII, kept in real-mode memory
};

struct LegacyBiosDescription {
  std::vector<BbsEntryDescription> Entries;
};

} // namespace hostdxe::legacy
