// SPDX-License-Identifier: MIT
//
// The messaging nodes of network boot paths: MAC(address,1), IPv4 and IPv6
// with DHCP-assigned (zero) addresses, and Uri(text).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace hostdxe::net {

std::vector<std::uint8_t> MacNode(const std::array<std::uint8_t, 6> &Mac);
std::vector<std::uint8_t> Ipv4Node();
std::vector<std::uint8_t> Ipv6Node();
std::vector<std::uint8_t> UriNode(std::string_view Uri);

} // namespace hostdxe::net
