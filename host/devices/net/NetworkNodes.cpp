// SPDX-License-Identifier: MIT
#include "host/devices/net/NetworkNodes.h"

#include <algorithm>
#include <stdexcept>

#include "uefi/DevicePath.h"

namespace hostdxe::net {

namespace {

// Node lengths: header, then the fields in the order the standard gives.
constexpr std::size_t MacNodeLength = 4 + 32 + 1;
constexpr std::size_t Ipv4NodeLength = 4 + 4 + 4 + 2 + 2 + 2 + 1 + 4 + 4;
constexpr std::size_t Ipv6NodeLength = 4 + 16 + 16 + 2 + 2 + 2 + 1 + 1 + 16;
constexpr std::uint8_t EthernetIfType = 1;

std::vector<std::uint8_t> Node(std::uint8_t SubType, std::size_t Length) {
  if (Length > 0xFFFF) {
    throw std::length_error("a device path node longer than 64 KiB");
  }
  std::vector<std::uint8_t> Bytes(Length, 0);
  Bytes[0] = MESSAGING_DEVICE_PATH;
  Bytes[1] = SubType;
  Bytes[2] = static_cast<std::uint8_t>(Length);
  Bytes[3] = static_cast<std::uint8_t>(Length >> 8);
  return Bytes;
}

} // namespace

std::vector<std::uint8_t> MacNode(const std::array<std::uint8_t, 6> &Mac) {
  auto Bytes = Node(MSG_MAC_ADDR_DP, MacNodeLength);
  std::copy(Mac.begin(), Mac.end(), Bytes.begin() + 4);
  Bytes[4 + 32] = EthernetIfType;
  return Bytes;
}

std::vector<std::uint8_t> Ipv4Node() {
  // Every address and port zero: assigned by DHCP when the boot starts.
  return Node(MSG_IPv4_DP, Ipv4NodeLength);
}

std::vector<std::uint8_t> Ipv6Node() {
  return Node(MSG_IPv6_DP, Ipv6NodeLength);
}

std::vector<std::uint8_t> UriNode(std::string_view Uri) {
  auto Bytes = Node(MSG_URI_DP, 4 + Uri.size());
  std::copy(Uri.begin(), Uri.end(), Bytes.begin() + 4);
  return Bytes;
}

} // namespace hostdxe::net
