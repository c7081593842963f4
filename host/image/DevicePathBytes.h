// SPDX-License-Identifier: MIT
//
// Bounded walks over device paths handed in by firmware. A device path is
// outside input: every node length is checked before the next node is read,
// and a path that does not end within MaxDevicePathSize bytes is rejected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "uefi/DevicePathNode.h"

namespace hostdxe {

inline constexpr std::size_t MaxDevicePathSize = 64 * 1024;

inline std::uint16_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<std::uint16_t>(Node->Length[0] | (Node->Length[1] << 8));
}

inline bool IsEndEntireNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

inline const EFI_DEVICE_PATH_PROTOCOL *NextNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
      reinterpret_cast<const std::uint8_t *>(Node) + NodeLength(Node));
}

// Size in bytes including the end node, or nullopt for a NULL path, a node
// shorter than its header, or a path longer than MaxDevicePathSize.
std::optional<std::size_t> DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);

// The path's bytes (empty for an invalid or NULL path).
std::vector<std::uint8_t> DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path);

// The bytes of a device path of just an end node.
std::vector<std::uint8_t> EndDevicePath();

// Appends the nodes of Tail (without the end node of Head) to Head.
std::vector<std::uint8_t> AppendDevicePath(std::span<const std::uint8_t> Head,
                                           std::span<const std::uint8_t> Tail);

// The file a path names, as its media file-path nodes spell it, joined
// ("\EFI\BOOT\BOOTX64.EFI"); empty when it has none. Non-ASCII characters
// read as '?'. Bounded like every walk here.
std::string FilePathText(std::span<const std::uint8_t> Path);

// Lower-case hexadecimal text of a byte string, for traces.
std::string HexBytes(std::span<const std::uint8_t> Bytes);

} // namespace hostdxe
