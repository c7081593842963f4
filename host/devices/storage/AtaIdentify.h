// SPDX-License-Identifier: MIT
//
// The 512-byte ATA IDENTIFY (or IDENTIFY PACKET) block of a drive: serial
// number at byte 20, firmware revision at 46 and model at 54, each as ATA
// stores text (space-padded, the two characters of every word swapped),
// and the capacity in words 60-61 and 100-103.
#pragma once

#include <array>
#include <cstdint>

#include "host/devices/storage/StorageControllers.h"

namespace hostdxe::storage {

std::array<std::uint8_t, 512> BuildAtaIdentify(const AttachedDrive &Drive);

} // namespace hostdxe::storage
