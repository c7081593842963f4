// SPDX-License-Identifier: MIT
//
// The driver's protocol-notification routine: create, register, then signal
// once, so the notification also runs for installations that came before it.
#pragma once

#include "uefi/Event.h"
#include "uefi/Uefi.h"

// Creates an EVT_NOTIFY_SIGNAL event at TPL_CALLBACK that calls Notify (no
// context), registers it for installations of Guid and signals it once.
//   EFI_SUCCESS  *Event and *Registration are set; the event was signalled.
//   other        the event could not be created or registered; *Event is NULL.
EFI_STATUS CreateNotifyAndSignalOnce(IN const EFI_GUID *Guid, IN EFI_EVENT_NOTIFY Notify,
                                     OUT EFI_EVENT *Event, OUT VOID **Registration);
