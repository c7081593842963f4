// SPDX-License-Identifier: MIT
//
// EFI_DISK_INFO_PROTOCOL of an ATA drive behind an AHCI or IDE controller:
// Identify gives the drive's 512-byte IDENTIFY block; WhichIde its channel
// and device (IDE) or port and port-multiplier port (AHCI).
#pragma once

#include <array>
#include <cstdint>

#include "host/devices/storage/StorageControllers.h"
#include "uefi/Protocol/DiskInfo.h"
#include "uefi/Status.h"

namespace hostdxe::storage {

class DiskInfoInterface {
public:
  DiskInfoInterface(ControllerKind Kind, const AttachedDrive &Drive);
  DiskInfoInterface(const DiskInfoInterface &) = delete;
  DiskInfoInterface &operator=(const DiskInfoInterface &) = delete;
  EFI_DISK_INFO_PROTOCOL *Protocol() { return &Shim.Protocol; }

private:
  struct DiskInfoShim {
    EFI_DISK_INFO_PROTOCOL Protocol;
    DiskInfoInterface *Owner;
  };
  static EFI_STATUS EFIAPI Inquiry(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size);
  static EFI_STATUS EFIAPI Identify(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size);
  static EFI_STATUS EFIAPI SenseData(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size,
                                     UINT8 *Number);
  static EFI_STATUS EFIAPI WhichIde(EFI_DISK_INFO_PROTOCOL *This, UINT32 *Channel, UINT32 *Device);

  std::array<std::uint8_t, 512> IdentifyData;
  std::uint32_t Channel;
  std::uint32_t Device;
  DiskInfoShim Shim{};
};

} // namespace hostdxe::storage
