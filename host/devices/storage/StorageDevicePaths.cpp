// SPDX-License-Identifier: MIT
#include "host/devices/storage/StorageDevicePaths.h"

#include <cstring>

#include "host/devices/storage/Bytes.h"
#include "host/devices/storage/StorageError.h"
#include "uefi/DevicePath.h"

namespace hostdxe::storage {

namespace {

// Builds UEFI device paths as byte vectors and copies existing ones out of raw memory. Each node
// builder takes a zeroed buffer of the node's full length from NodeHeader and writes its fields
// into it, so a byte no one writes stays zero. A node alone is not a path: AppendNode places it
// before the end node of a path that came from CopyDevicePath, EndPath or an earlier AppendNode.
constexpr std::size_t MaximumPathBytes = 64 * 1024;

// Length counts the four header bytes too and must be at least 4, since they are written
// unchecked. It must also fit 16 bits, or the stored length is cut.
std::vector<std::uint8_t> NodeHeader(std::uint8_t Type, std::uint8_t SubType, std::size_t Length) {
  std::vector<std::uint8_t> Node(Length, 0);
  Node[0] = Type;
  Node[1] = SubType;
  Put16(Node, 2, static_cast<std::uint16_t>(Length));
  return Node;
}

} // namespace

DevicePathBytes CopyDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    throw StorageError(EFI_INVALID_PARAMETER, "no device path");
  }
  const auto *Bytes = reinterpret_cast<const std::uint8_t *>(Path);
  std::size_t Offset = 0;
  // All four header bytes must lie within the limit before the length is read from them.
  while (Offset + END_DEVICE_PATH_LENGTH <= MaximumPathBytes) {
    std::size_t Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    // A length below 4 cannot cover its own header, and a length of 0 would keep the loop on the
    // same node for good.
    if (Length < END_DEVICE_PATH_LENGTH || Offset + Length > MaximumPathBytes) {
      break;
    }
    // Both bytes must match: an end node of another subtype only separates path instances, so the
    // copy goes on past it.
    bool End = Bytes[Offset] == END_DEVICE_PATH_TYPE &&
               Bytes[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    // Advancing before the test for the end makes the copy include the end node.
    Offset += Length;
    if (End) {
      return DevicePathBytes(Bytes, Bytes + Offset);
    }
  }
  throw StorageError(EFI_INVALID_PARAMETER, "malformed device path");
}

DevicePathBytes AppendNode(const DevicePathBytes &Path, const std::vector<std::uint8_t> &Node) {
  // Only the size is checked; that the last four bytes are an end node is up to the caller.
  if (Path.size() < END_DEVICE_PATH_LENGTH) {
    throw StorageError(EFI_INVALID_PARAMETER, "device path without an end node");
  }
  // Drops the old end node and adds a new one after Node: EndPath (4 bytes) plus a 10-byte SATA
  // node gives 0 + 10 + 4 = 14 bytes.
  DevicePathBytes Result(Path.begin(), Path.end() - END_DEVICE_PATH_LENGTH);
  Result.insert(Result.end(), Node.begin(), Node.end());
  auto End = EndPath();
  Result.insert(Result.end(), End.begin(), End.end());
  return Result;
}

DevicePathBytes EndPath() {
  return NodeHeader(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH);
}

std::vector<std::uint8_t> HardDriveNode(const Partition &Part) {
  auto Node = NodeHeader(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH));
  Put32(Node, OFFSET_OF(HARDDRIVE_DEVICE_PATH, PartitionNumber), Part.Number);
  Put64(Node, OFFSET_OF(HARDDRIVE_DEVICE_PATH, PartitionStart), Part.StartLba);
  Put64(Node, OFFSET_OF(HARDDRIVE_DEVICE_PATH, PartitionSize), Part.BlockCount);
  // Copied as raw bytes, so a GPT GUID keeps its on-disk form.
  std::memcpy(&Node[OFFSET_OF(HARDDRIVE_DEVICE_PATH, Signature)], Part.Signature.data(), 16);
  Node[OFFSET_OF(HARDDRIVE_DEVICE_PATH, MBRType)] = static_cast<std::uint8_t>(Part.Format);
  Node[OFFSET_OF(HARDDRIVE_DEVICE_PATH, SignatureType)] =
      static_cast<std::uint8_t>(Part.SignatureType);
  return Node;
}

std::vector<std::uint8_t> CdromNode(const CdBootImage &Image) {
  auto Node = NodeHeader(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, sizeof(CDROM_DEVICE_PATH));
  Put32(Node, OFFSET_OF(CDROM_DEVICE_PATH, BootEntry), Image.BootEntry);
  Put64(Node, OFFSET_OF(CDROM_DEVICE_PATH, PartitionStart), Image.StartLba);
  Put64(Node, OFFSET_OF(CDROM_DEVICE_PATH, PartitionSize), Image.BlockCount);
  return Node;
}

std::vector<std::uint8_t> SataNode(std::uint16_t HbaPort, std::uint16_t MultiplierPort,
                                   std::uint16_t Lun) {
  auto Node = NodeHeader(MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof(SATA_DEVICE_PATH));
  // The fields follow the 4-byte header directly, two bytes each, at 4, 6 and 8.
  Put16(Node, 4, HbaPort);
  Put16(Node, 6, MultiplierPort);
  Put16(Node, 8, Lun);
  return Node;
}

std::vector<std::uint8_t> AtapiNode(bool Secondary, bool Slave, std::uint16_t Lun) {
  auto Node = NodeHeader(MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, sizeof(ATAPI_DEVICE_PATH));
  Node[4] = Secondary ? 1 : 0;
  Node[5] = Slave ? 1 : 0;
  Put16(Node, 6, Lun);
  return Node;
}

std::vector<std::uint8_t> NvmeNode(std::uint32_t NamespaceId,
                                   const std::array<std::uint8_t, 8> &Eui64) {
  auto Node =
      NodeHeader(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof(NVME_NAMESPACE_DEVICE_PATH));
  Put32(Node, 4, NamespaceId);
  std::memcpy(&Node[8], Eui64.data(), 8);
  return Node;
}

std::vector<std::uint8_t> UsbNode(std::uint8_t ParentPort, std::uint8_t Interface) {
  // Four header bytes plus one byte each for port and interface.
  auto Node = NodeHeader(MESSAGING_DEVICE_PATH, MSG_USB_DP, 6);
  Node[4] = ParentPort;
  Node[5] = Interface;
  return Node;
}

} // namespace hostdxe::storage
