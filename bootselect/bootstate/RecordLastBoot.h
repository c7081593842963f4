// SPDX-License-Identifier: MIT
//
// Recording what a boot boots, at ReadyToBoot, so that a later boot can be
// fast; and forgetting it again.
#pragma once

#include "uefi/Uefi.h"

// The fast-boot step that arms the recording for the ready-to-boot group.
//   EFI_UNSUPPORTED  recording is disabled (the event stays armed).
//   other            CreateEventEx's status.
EFI_STATUS ArmLastBootRecord(VOID);

// The ReadyToBoot notification: a boot through the boot device menu resets
// the record; an existing LastBoot counts one more boot; otherwise the
// option being booted, the one BootCurrent names, is recorded when it is
// active and well formed (LastBoot, FastBootOption and, for a legacy disk,
// FastBootHddSerial). Runs once; the event is closed.
VOID EFIAPI RecordLastBoot(IN EFI_EVENT Event, IN VOID *Context);

// Clears the fast-boot-launched flag and LastBootFailed, and deletes
// LastBoot when recording is enabled.
VOID ResetFastBootRecord(VOID);
