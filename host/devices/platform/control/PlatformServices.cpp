// SPDX-License-Identifier: MIT
#include "host/devices/platform/control/PlatformServices.h"

#include <stdexcept>

#include "host/core/Trace.h"
#include "uefi/Status.h"

namespace hostdxe::platform {

namespace {
// Publishes two small platform protocols, each on a handle of its own, and keeps a record of the
// calls they receive. The static protocol functions find their object through a file-level
// pointer, which the constructor sets last and the destructor clears. Recording in the object and
// in the trace are independent, so either can happen without the other.
constexpr EFI_GUID ControlGuid = PLATFORM_CONTROL_SERVICE_PROTOCOL_GUID;
constexpr EFI_GUID NotificationGuid = PLATFORM_BOOT_NOTIFICATION_PROTOCOL_GUID;
PlatformControlService *ActiveControl = nullptr;
PlatformBootNotification *ActiveNotification = nullptr;

// Handle must come in null to get a fresh handle; the value written back is what the destructor
// needs for the uninstall.
void Install(EFI_BOOT_SERVICES *Bs, EFI_HANDLE &Handle, const EFI_GUID &Guid, VOID *Interface,
             const char *What) {
  if (EFI_ERROR(Bs->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&Guid),
                                             EFI_NATIVE_INTERFACE, Interface))) {
    throw std::runtime_error(std::string(What) + ": the protocol could not be installed");
  }
}
} // namespace

PlatformControlService::PlatformControlService(EFI_BOOT_SERVICES *BootServices) : Bs(BootServices) {
  if (ActiveControl != nullptr) {
    throw std::runtime_error("platform control service: only one may exist");
  }
  // The function pointer is filled in before the install, because the protocol can be found by
  // others from then on.
  Protocol.Control = Control;
  Install(Bs, Handle, ControlGuid, &Protocol, "platform control service");
  // Set only once the install has succeeded: after a throw no destructor runs to clear it, and a
  // stale pointer would block later instances.
  ActiveControl = this;
}

PlatformControlService::~PlatformControlService() {
  Bs->UninstallProtocolInterface(Handle, const_cast<EFI_GUID *>(&ControlGuid), &Protocol);
  ActiveControl = nullptr;
}

// With no live instance the call is still traced, and it returns success in either case.
EFI_STATUS EFIAPI PlatformControlService::Control(UINTN A, UINTN B, UINTN C) {
  if (ActiveControl != nullptr) {
    ActiveControl->Log.push_back({A, B, C});
  }
  if (Trace *Log = Trace::Active()) {
    Log->Record(TraceKind::Note, {{"what", "platform control"}, {"arguments", {A, B, C}}});
  }
  return EFI_SUCCESS;
}

PlatformBootNotification::PlatformBootNotification(EFI_BOOT_SERVICES *BootServices)
    : Bs(BootServices) {
  if (ActiveNotification != nullptr) {
    throw std::runtime_error("platform boot notification: only one may exist");
  }
  Protocol.Notify = Notify;
  Install(Bs, Handle, NotificationGuid, &Protocol, "platform boot notification");
  ActiveNotification = this;
}

PlatformBootNotification::~PlatformBootNotification() {
  Bs->UninstallProtocolInterface(Handle, const_cast<EFI_GUID *>(&NotificationGuid), &Protocol);
  ActiveNotification = nullptr;
}

VOID EFIAPI PlatformBootNotification::Notify(VOID) {
  if (ActiveNotification != nullptr) {
    ActiveNotification->Count++;
  }
  if (Trace *Log = Trace::Active()) {
    Log->Record(TraceKind::Note, {{"what", "platform boot notification"}});
  }
}

} // namespace hostdxe::platform
