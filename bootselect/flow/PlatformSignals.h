// SPDX-License-Identifier: MIT
//
// The two ways the boot flow tells other modules that a phase was reached.
#pragma once

#include "uefi/Protocol/Platform/PlatformHooks.h"
#include "uefi/Uefi.h"

// Installs Guid with a NULL interface on a new handle and at once uninstalls
// it, so that the protocol-notify listeners of Guid run.
VOID SignalProtocol(IN const EFI_GUID *Guid);

// Creates an event in the group Group (with a notification that does
// nothing), signals it and closes it, so that every member of the group runs
// now.
VOID SignalEventGroup(IN const EFI_GUID *Group);

// A notification function that does nothing, for events that exist only to
// be signalled.
VOID EFIAPI EmptyNotify(IN EFI_EVENT Event, IN VOID *Context);

// Calls the first function of the protocol Guid with Argument, when the
// protocol is installed: the platform modules the boot flow calls at fixed
// points have the shape of PLATFORM_NOTIFY_HOOK_PROTOCOL.
VOID CallPlatformProtocol(IN const EFI_GUID *Guid, IN UINTN Argument);
