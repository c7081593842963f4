// SPDX-License-Identifier: MIT
//
// The platform's trusted-device modules, installed before the drivers are
// dispatched:
//  - the platform data record (protocol 45DE9920-…, 13 bytes, byte 7 the
//    trusted-device mode);
//  - the trusted-device service: QueryConsoles answers as described and
//    StartTrustedDevices with the described status; both calls are recorded
//    in the trace;
//  - the console override service, when an override path is described: active,
//    naming that path;
//  - the handle-filter switch, an interface-less protocol, when asked for;
//  - trusted virtual devices: controller handles with a VenHw path and the
//    trusted virtual-device protocol.
// The trusted-device instances are the keyboards (their SetState records the
// toggle state it is given).
#pragma once

#include <cstdint>
#include <vector>

#include "uefi/Protocol/Platform/TrustedDevice.h"
#include "uefi/Uefi.h"

namespace hostdxe::platform {

struct TrustedDeviceDescription {
  std::uint8_t Mode = 0;
  bool Service = true;
  bool QueryConsoles = true;
  EFI_STATUS StartStatus = EFI_SUCCESS;
  bool HandleFilter = false;
  // A device path (end node included); empty: no override service.
  std::vector<std::uint8_t> OverridePath;
  unsigned VirtualDevices = 0;
};

class TrustedDevicePlatform {
public:
  // Throws std::runtime_error when a protocol cannot be installed.
  TrustedDevicePlatform(EFI_BOOT_SERVICES *BootServices,
                        const TrustedDeviceDescription &Description);
  ~TrustedDevicePlatform();
  TrustedDevicePlatform(const TrustedDevicePlatform &) = delete;
  TrustedDevicePlatform &operator=(const TrustedDevicePlatform &) = delete;

private:
  void Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Interface);
  void InstallVirtualDevice(unsigned Index);
  static BOOLEAN EFIAPI QueryConsoles(UINT8 Mode);
  static EFI_STATUS EFIAPI StartTrustedDevices(UINT32 Base, UINT32 Length, UINT8 Mode,
                                               UINT8 Reserved);
  static BOOLEAN EFIAPI GetOverridePath(EFI_DEVICE_PATH_PROTOCOL **Path);
  static BOOLEAN EFIAPI IsOverrideActive();

  // The service's members take no interface pointer: they reach the one
  // instance through this.
  static TrustedDevicePlatform *Active;

  EFI_BOOT_SERVICES *Bs;
  TrustedDeviceDescription Description;
  TRUSTED_DEVICE_PLATFORM_DATA Data{};
  TRUSTED_DEVICE_SERVICE_PROTOCOL Service{};
  TRUSTED_CONSOLE_OVERRIDE_PROTOCOL Override{};
  std::vector<std::vector<std::uint8_t>> VirtualPaths;
  struct Installed {
    EFI_HANDLE Handle;
    const EFI_GUID *Guid;
    VOID *Interface;
  };
  std::vector<Installed> Protocols;
};

} // namespace hostdxe::platform
