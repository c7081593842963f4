// SPDX-License-Identifier: MIT
//
// Two services of the platform's own modules that the firmware-update steps
// call: the platform control service (8E008510-9BB1-457D-9F70-897ABA865DB9),
// whose fourteenth member takes three integers, and the platform boot
// notification (93598EAC-C62B-4DBB-9676-E05E8CC38444), whose second member
// takes none. Both record each call as a trace note. Their members carry no
// interface pointer, so one instance of each may exist at a time.
#pragma once

#include <array>
#include <vector>

#include "uefi/BootServices.h"
#include "uefi/Protocol/Platform/FirmwareUpdate.h"

namespace hostdxe::platform {

class PlatformControlService {
public:
  // Throws std::runtime_error when the install fails or another instance exists.
  explicit PlatformControlService(EFI_BOOT_SERVICES *BootServices);
  ~PlatformControlService();
  PlatformControlService(const PlatformControlService &) = delete;
  PlatformControlService &operator=(const PlatformControlService &) = delete;

  const std::vector<std::array<UINTN, 3>> &Calls() const { return Log; }

private:
  static EFI_STATUS EFIAPI Control(UINTN A, UINTN B, UINTN C);
  EFI_BOOT_SERVICES *Bs;
  PLATFORM_CONTROL_SERVICE_PROTOCOL Protocol{};
  EFI_HANDLE Handle = nullptr;
  std::vector<std::array<UINTN, 3>> Log;
};

class PlatformBootNotification {
public:
  explicit PlatformBootNotification(EFI_BOOT_SERVICES *BootServices);
  ~PlatformBootNotification();
  PlatformBootNotification(const PlatformBootNotification &) = delete;
  PlatformBootNotification &operator=(const PlatformBootNotification &) = delete;

  unsigned Notifications() const { return Count; }

private:
  static VOID EFIAPI Notify(VOID);
  EFI_BOOT_SERVICES *Bs;
  PLATFORM_BOOT_NOTIFICATION_PROTOCOL Protocol{};
  EFI_HANDLE Handle = nullptr;
  unsigned Count = 0;
};

} // namespace hostdxe::platform
