// SPDX-License-Identifier: MIT
//
// A network controller of the machine: where it sits, its MAC address, which
// network boot children it offers, and what a boot server would hand out.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hostdxe::net {

struct NicDescription {
  std::uint32_t Segment = 0;
  std::uint8_t Bus = 0;
  std::uint8_t Device = 0;
  std::uint8_t Function = 0;
  std::array<std::uint8_t, 6> Mac{0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};
  bool PxeIpv4 = true;
  bool PxeIpv6 = true;
  bool HttpIpv4 = true;
  bool HttpIpv6 = true;
  // The URI the HTTP boot children end in (empty: found by DHCP).
  std::string HttpUri;
  // What the boot server sends; empty means no server answers, so every
  // LoadFile call gives EFI_NOT_FOUND.
  std::shared_ptr<const std::vector<std::uint8_t>> BootImage;
};

} // namespace hostdxe::net
