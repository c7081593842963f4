// SPDX-License-Identifier: MIT
//
// ImageVerify's driver entry: layout records, firmware-volume tracking, the
// security handlers, the verifier start notification, the protocols and the
// end-of-DXE and ready-to-lock notifications.
#pragma once

#include "uefi/Uefi.h"

// Always EFI_SUCCESS; failures to install or create events are not reported.
EFI_STATUS ImageVerifyDriverEntry(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// Runs for each installation of the verification start signal: captures the
// Secure Boot settings and the crypto service, and registers the verifier.
VOID EFIAPI VerifierStartNotify(IN EFI_EVENT Event, IN VOID *Context);
