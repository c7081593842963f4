// SPDX-License-Identifier: MIT
#include "common/Pcd.h"

#include "common/LibraryCaches.h"
#include "common/ModuleGlobals.h"
#include "uefi/Protocol/Pcd.h"

// Reads and sets PCD values through a protocol pointer that is located on demand and kept here.
// Each accessor falls back to a fixed result when the protocol is absent.
static PCD_PROTOCOL *mPcd = NULL;

VOID ResetPcdCache(VOID) {
  mPcd = NULL;
}

static PCD_PROTOCOL *LocatePcd(VOID) {
  static const EFI_GUID PcdProtocolGuid = PCD_PROTOCOL_GUID;
  if (mPcd == NULL) {
    VOID *Interface = NULL;
    // A failed lookup leaves mPcd NULL, so the next access tries again and can succeed once the
    // protocol is installed.
    if (!EFI_ERROR(gBS->LocateProtocol(&PcdProtocolGuid, NULL, &Interface))) {
      mPcd = (PCD_PROTOCOL *)Interface;
    }
  }
  return mPcd;
}

BOOLEAN PcdGetBool(IN UINTN Token) {
  PCD_PROTOCOL *Pcd = LocatePcd();
  return Pcd != NULL ? Pcd->GetBool(Token) : FALSE;
}

UINT8 PcdGet8(IN UINTN Token) {
  PCD_PROTOCOL *Pcd = LocatePcd();
  return Pcd != NULL ? Pcd->Get8(Token) : 0;
}

EFI_STATUS PcdSetBool(IN UINTN Token, IN BOOLEAN Value) {
  PCD_PROTOCOL *Pcd = LocatePcd();
  return Pcd != NULL ? Pcd->SetBool(Token, Value) : EFI_NOT_FOUND;
}
