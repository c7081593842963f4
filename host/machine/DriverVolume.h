// SPDX-License-Identifier: MIT
//
// The firmware volume the drivers are dispatched from. The boot runner loads
// each driver module as an image whose path is Fv(DriverVolumeGuid)/FvFile(..);
// for the image verifier to see those images as of firmware origin, that
// volume must exist as a firmware-volume handle and lie in a flash area the
// platform's firmware layout records mark as trusted.
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/HobList.h"
#include "host/core/Platform.h"
#include "uefi/Protocol/FirmwareVolume2.h"

namespace hostdxe::machine {

class DriverVolume {
public:
  explicit DriverVolume(Platform &Host);
  DriverVolume(const DriverVolume &) = delete;
  DriverVolume &operator=(const DriverVolume &) = delete;

  // Adds the layout records that mark the volume's flash area trusted.
  static void AddLayoutRecords(HobListBuilder &Hobs);

private:
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol{};
  std::vector<std::uint8_t> Path;
};

} // namespace hostdxe::machine
