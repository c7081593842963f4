// SPDX-License-Identifier: MIT
//
// Notification when a protocol is installed.
#pragma once

#include "uefi/Event.h"
#include "uefi/Uefi.h"

// Creates an EVT_NOTIFY_SIGNAL event at TPL_CALLBACK that calls Notify (with
// no context) and registers it for installations of Guid.
//   EFI_SUCCESS  *Event and *Registration are set.
//   other        CreateEvent's status (nothing is registered), or
//                RegisterProtocolNotify's status (the event is closed again).
//                *Event is NULL in both cases.
EFI_STATUS CreateProtocolNotify(IN const EFI_GUID *Guid, IN EFI_EVENT_NOTIFY Notify,
                                OUT EFI_EVENT *Event, OUT VOID **Registration);
