// SPDX-License-Identifier: MIT
#include "common/ProtocolNotify.h"

#include "common/ModuleGlobals.h"

// Creates a signal event and ties it to installations of one protocol. The event is held in a
// local until registration succeeds, so the caller never receives a handle that has been closed.
EFI_STATUS CreateProtocolNotify(IN const EFI_GUID *Guid, IN EFI_EVENT_NOTIFY Notify,
                                OUT EFI_EVENT *Event, OUT VOID **Registration) {
  *Event = NULL;
  EFI_EVENT Created = NULL;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, NULL, &Created);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->RegisterProtocolNotify(Guid, Created, Registration);
  if (EFI_ERROR(Status)) {
    // An event nobody will ever signal would only hold resources.
    gBS->CloseEvent(Created);
    return Status;
  }
  *Event = Created;
  return EFI_SUCCESS;
}
