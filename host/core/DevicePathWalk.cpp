// SPDX-License-Identifier: MIT
#include "host/core/DevicePathWalk.h"

namespace hostdxe {

// Walks a device path up to its first end node, recording where each node stops; the instance size
// is the last such offset.
std::optional<std::vector<std::size_t>> DevicePathNodeEnds(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return std::nullopt;
  }
  std::vector<std::size_t> Ends;
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Path);
  std::size_t Offset = 0;
  for (;;) {
    // A node that jumps past the limit is caught here on the next pass, before its successor's
    // header is read.
    if (Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) > MaxDevicePathBytes) {
      return std::nullopt;
    }
    const UINT8 *Node = Bytes + Offset;
    if (Node[0] == END_DEVICE_PATH_TYPE) {
      return Ends;
    }
    // The length is little-endian: bytes 0x0C, 0x01 give 268.
    std::size_t Length = Node[2] | (static_cast<std::size_t>(Node[3]) << 8);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return std::nullopt;
    }
    Offset += Length;
    Ends.push_back(Offset);
  }
}

std::optional<std::size_t> DevicePathInstanceSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  auto Ends = DevicePathNodeEnds(Path);
  if (!Ends) {
    return std::nullopt;
  }
  // A path that begins with an end node has size 0.
  return Ends->empty() ? 0 : Ends->back();
}

} // namespace hostdxe
