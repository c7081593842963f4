// SPDX-License-Identifier: MIT
//
// Device paths of storage children, built as bytes: the parent's path with
// one node appended. The node layouts are those of uefi/DevicePath.h.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "host/devices/storage/ElTorito.h"
#include "host/devices/storage/PartitionTable.h"
#include "uefi/DevicePathNode.h"

namespace hostdxe::storage {

using DevicePathBytes = std::vector<std::uint8_t>;

// A copy of a device path up to and including its End-Entire node. Throws
// StorageError (EFI_INVALID_PARAMETER) for a node shorter than its header
// or a path longer than 64 KiB without an end.
DevicePathBytes CopyDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Path (ending in End-Entire) with Node inserted before its end.
DevicePathBytes AppendNode(const DevicePathBytes &Path, const std::vector<std::uint8_t> &Node);

// The end-only path.
DevicePathBytes EndPath();

std::vector<std::uint8_t> HardDriveNode(const Partition &Part);
std::vector<std::uint8_t> CdromNode(const CdBootImage &Image);
std::vector<std::uint8_t> SataNode(std::uint16_t HbaPort, std::uint16_t MultiplierPort,
                                   std::uint16_t Lun);
std::vector<std::uint8_t> AtapiNode(bool Secondary, bool Slave, std::uint16_t Lun);
std::vector<std::uint8_t> NvmeNode(std::uint32_t NamespaceId,
                                   const std::array<std::uint8_t, 8> &Eui64);
std::vector<std::uint8_t> UsbNode(std::uint8_t ParentPort, std::uint8_t Interface);

inline EFI_DEVICE_PATH_PROTOCOL *AsDevicePath(DevicePathBytes &Path) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
}

} // namespace hostdxe::storage
