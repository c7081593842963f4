// SPDX-License-Identifier: MIT
//
// The machine's memory as loaders see it: one range of the boot's process
// at the very addresses the memory map gives, so that every address a
// loader computes is a physical address it can use (identity-mapped, below
// 4 GiB as on a PC). The range starts at 1 MiB; the first megabyte is the
// legacy area and is reported as reserved. It ends below 0x7FFF8000, where
// AddressSanitizer's shadow of low memory begins on x86-64, so the same map
// serves the plain and the sanitizer builds (docs/decisions/0042).
//
// Pages are handed out from the range, highest first, as a DXE core does;
// pool blocks are carved from pages of their own memory type, so the map
// accounts for every byte. The simulated MMIO and flash windows lie above
// the range and never appear in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "uefi/Uefi.h"

namespace hostdxe {

inline constexpr std::uint64_t PhysicalMemoryBase = 0x100000;
inline constexpr std::uint64_t PhysicalMemoryLimit = 0x7FF00000;
inline constexpr std::uint64_t MaxLoaderMemoryBytes = PhysicalMemoryLimit - PhysicalMemoryBase;

} // namespace hostdxe
