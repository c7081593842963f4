// SPDX-License-Identifier: MIT
//
// Bounded walking of device paths handed to the platform by firmware. A
// path is trusted for nothing: every node length is checked before the walk
// steps over it, and a path without an end node within MaxDevicePathBytes is
// refused.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "uefi/Uefi.h"

namespace hostdxe {

inline constexpr std::size_t MaxDevicePathBytes = 64 * 1024;

// The byte offsets at which the nodes of the first instance end (the first
// offset is that of the end of the first node; the last, the size of the
// instance without its end node). std::nullopt when a node is shorter than
// its header or the path runs past MaxDevicePathBytes.
std::optional<std::vector<std::size_t>> DevicePathNodeEnds(const EFI_DEVICE_PATH_PROTOCOL *Path);

// The size of the first instance without its end node, or std::nullopt.
std::optional<std::size_t> DevicePathInstanceSize(const EFI_DEVICE_PATH_PROTOCOL *Path);

} // namespace hostdxe
