// SPDX-License-Identifier: MIT
//
// The boot images of a CD/DVD image: the El Torito boot record volume
// descriptor points to a boot catalog whose validation entry, default entry
// and section entries describe images on the disc. Each bootable image is
// one CD-ROM device path child.
#pragma once

#include <cstdint>
#include <vector>

#include "host/devices/storage/BlockDevice.h"

namespace hostdxe::storage {

struct CdBootImage {
  std::uint32_t BootEntry = 0; // 0 for the default entry, then section entries in order
  std::uint64_t StartLba = 0;  // in blocks of the disc
  std::uint64_t BlockCount = 0;
  std::uint8_t MediaType = 0; // 0 no emulation, 1-3 floppy emulation, 4 hard disk emulation
  std::uint8_t Platform = 0;  // 0 x86, 0xEF EFI
};

// The bootable images, or none when the disc has no valid boot catalog.
// Images whose extent leaves the disc are left out.
std::vector<CdBootImage> ReadElToritoImages(const BlockDevice &Disc);

} // namespace hostdxe::storage
