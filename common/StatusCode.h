// SPDX-License-Identifier: MIT
//
// Progress reports through the status-code protocol, located on first use.
#pragma once

#include "uefi/Protocol/StatusCode.h"
#include "uefi/Uefi.h"

// Reports the progress code Value (instance 0, no caller id, no data).
//   EFI_SUCCESS    reported.
//   EFI_NOT_FOUND  there is no status-code protocol (or LocateProtocol's error).
//   other          ReportStatusCode's status.
EFI_STATUS ReportProgress(IN EFI_STATUS_CODE_VALUE Value);
