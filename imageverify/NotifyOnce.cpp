// SPDX-License-Identifier: MIT
#include "imageverify/NotifyOnce.h"

#include "common/ModuleGlobals.h"
#include "common/ProtocolNotify.h"

// Registers before it signals, so an installation between the two steps is not missed; Notify must
// therefore cope with finding no protocol yet.
EFI_STATUS CreateNotifyAndSignalOnce(IN const EFI_GUID *Guid, IN EFI_EVENT_NOTIFY Notify,
                                     OUT EFI_EVENT *Event, OUT VOID **Registration) {
  EFI_STATUS Status = CreateProtocolNotify(Guid, Notify, Event, Registration);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gBS->SignalEvent(*Event);
  return EFI_SUCCESS;
}
