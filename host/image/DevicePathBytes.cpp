// SPDX-License-Identifier: MIT
#include "host/image/DevicePathBytes.h"

#include "uefi/DevicePath.h"

namespace hostdxe {

// Measures, copies and joins binary device paths and prints bytes as hex. DevicePathSize does the
// bounded walk that DevicePathBytes relies on before copying, while AppendDevicePath works on byte
// spans and does not check their nodes.
std::optional<std::size_t> DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return std::nullopt;
  }
  std::size_t Size = 0;
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  for (;;) {
    // The header must fit before Type or Length is read: an end node at offset 65532 still passes,
    // one at 65533 does not.
    if (Size + sizeof(EFI_DEVICE_PATH_PROTOCOL) > MaxDevicePathSize) {
      return std::nullopt;
    }
    if (IsEndEntireNode(Node)) {
      // The end node counts as its 4-byte header whatever its Length says,
      // as the firmware measures paths: a path taken from a stored option
      // whose end node claims more has no more bytes behind it.
      return Size + END_DEVICE_PATH_LENGTH;
    }
    const std::uint16_t Length = NodeLength(Node);
    // A Length of 0 would leave Node in place and the loop would never end.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Size + Length > MaxDevicePathSize) {
      return std::nullopt;
    }
    Size += Length;
    Node = NextNode(Node);
  }
}

std::vector<std::uint8_t> DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const std::optional<std::size_t> Size = DevicePathSize(Path);
  if (!Size) {
    return {};
  }
  const auto *Bytes = reinterpret_cast<const std::uint8_t *>(Path);
  return {Bytes, Bytes + *Size};
}

std::vector<std::uint8_t> EndDevicePath() {
  return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
}

std::vector<std::uint8_t> AppendDevicePath(std::span<const std::uint8_t> Head,
                                           std::span<const std::uint8_t> Tail) {
  std::vector<std::uint8_t> Joined(Head.begin(), Head.end());
  // The last four bytes are cut without a look, so Head must finish with its end node.
  if (Joined.size() >= END_DEVICE_PATH_LENGTH) {
    Joined.resize(Joined.size() - END_DEVICE_PATH_LENGTH);
  }
  // An empty Tail still yields a terminated path.
  if (Tail.empty()) {
    const std::vector<std::uint8_t> End = EndDevicePath();
    Joined.insert(Joined.end(), End.begin(), End.end());
  } else {
    Joined.insert(Joined.end(), Tail.begin(), Tail.end());
  }
  return Joined;
}

std::string HexBytes(std::span<const std::uint8_t> Bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  Text.reserve(Bytes.size() * 2);
  for (std::uint8_t Byte : Bytes) {
    // High nibble first: 0xA5 becomes "a5".
    Text.push_back(Digits[Byte >> 4]);
    Text.push_back(Digits[Byte & 0xF]);
  }
  return Text;
}

std::string FilePathText(std::span<const std::uint8_t> Path) {
  std::string Text;
  std::size_t At = 0;
  while (At + 4 <= Path.size()) {
    const std::uint8_t Type = Path[At];
    const std::uint8_t SubType = Path[At + 1];
    const std::size_t Length = Path[At + 2] | (Path[At + 3] << 8);
    if (Length < 4 || Length > Path.size() - At || Type == END_DEVICE_PATH_TYPE) {
      break;
    }
    if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_FILEPATH_DP) {
      std::string Name;
      for (std::size_t Char = At + 4; Char + 1 < At + Length; Char += 2) {
        const unsigned Code = Path[Char] | (Path[Char + 1] << 8);
        if (Code == 0) {
          break;
        }
        Name += Code < 0x80 ? static_cast<char>(Code) : '?';
      }
      if (!Text.empty() && !Text.ends_with('\\') && !Name.starts_with('\\')) {
        Text += '\\';
      }
      Text += Name;
    }
    At += Length;
  }
  return Text;
}

} // namespace hostdxe
