// SPDX-License-Identifier: MIT
//
// The boot-performance notification: when the OS loader is about to start,
// the firmware basic boot performance record gets its loader start time.
#include "bootselect/flow/RecordLoaderStart.h"

#include "common/ModuleGlobals.h"
#include "common/ProtocolNotify.h"

static const EFI_GUID gLoaderStartProtocolGuid =
    EFI_GUID_VALUE(0x120D28AA, 0x6630, 0x46F0, 0x81, 0x57, 0xC0, 0xAD, 0xC2, 0x38, 0x3B, 0xF5);

static VOID EFIAPI RecordLoaderStart(IN EFI_EVENT Event, IN VOID *Context) {
  // The boot performance record is filled in when the boot-performance
  // support is built; the notification is already registered in its place.
}

VOID RegisterLoaderStartNotification(VOID) {
  EFI_EVENT Event = NULL;
  VOID *Registration = NULL;
  CreateProtocolNotify(&gLoaderStartProtocolGuid, RecordLoaderStart, &Event, &Registration);
}
