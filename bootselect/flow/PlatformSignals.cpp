// SPDX-License-Identifier: MIT
#include "bootselect/flow/PlatformSignals.h"

#include "common/ModuleGlobals.h"

// Announces boot milestones to other modules through a briefly installed protocol, an event group
// or a direct call; this empty handler serves the event group, since a notify-signal event must
// have one.
VOID EFIAPI EmptyNotify(IN EFI_EVENT Event, IN VOID *Context) {}

// Installing triggers the notifications registered for Guid. The protocol is removed at once, so
// it is a pulse and not a lasting marker.
VOID SignalProtocol(IN const EFI_GUID *Guid) {
  EFI_HANDLE Handle = NULL;
  if (!EFI_ERROR(gBS->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, NULL))) {
    gBS->UninstallProtocolInterface(Handle, Guid, NULL);
  }
}

VOID SignalEventGroup(IN const EFI_GUID *Group) {
  EFI_EVENT Event = NULL;
  if (!EFI_ERROR(
          gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EmptyNotify, NULL, Group, &Event))) {
    // Signalling one member signals the whole group, so this temporary event reaches every
    // listener.
    gBS->SignalEvent(Event);
    gBS->CloseEvent(Event);
  }
}

VOID CallPlatformProtocol(IN const EFI_GUID *Guid, IN UINTN Argument) {
  PLATFORM_NOTIFY_HOOK_PROTOCOL *Protocol = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(Guid, NULL, (VOID **)&Protocol)) && Protocol != NULL &&
      Protocol->Notify != NULL) {
    Protocol->Notify(Protocol, Argument);
  }
}
