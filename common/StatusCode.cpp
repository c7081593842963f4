// SPDX-License-Identifier: MIT
#include "common/StatusCode.h"

#include "common/LibraryCaches.h"
#include "common/ModuleGlobals.h"

// Sends progress codes to the platform's status-code protocol. The first report looks the protocol
// up and later ones reuse the pointer until ResetStatusCodeCache clears it. A failed lookup leaves
// it NULL, so the next report tries again.
static EFI_STATUS_CODE_RUNTIME_PROTOCOL *mStatusCode = NULL;

VOID ResetStatusCodeCache(VOID) {
  mStatusCode = NULL;
}

EFI_STATUS ReportProgress(IN EFI_STATUS_CODE_VALUE Value) {
  static const EFI_GUID StatusCodeGuid = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;
  if (mStatusCode == NULL) {
    VOID *Interface = NULL;
    EFI_STATUS Status = gBS->LocateProtocol(&StatusCodeGuid, NULL, &Interface);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Interface == NULL) {
      return EFI_NOT_FOUND;
    }
    mStatusCode = (EFI_STATUS_CODE_RUNTIME_PROTOCOL *)Interface;
  }
  return mStatusCode->ReportStatusCode(EFI_PROGRESS_CODE, Value, 0, NULL, NULL);
}
