// SPDX-License-Identifier: MIT
#include "imageverify/VerifyingAuthority.h"
#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "imageverify/ImageAuthentication.h"
#include "imageverify/ImageExecutionInfo.h"
#include "imageverify/ImageVerifyGuids.h"
#include "imageverify/VerificationState.h"

// Copies the db authority recorded in gVerification into a configuration table. An offset or size
// of 0 counts as nothing recorded and leaves the table untouched. ClearVerifyingAuthority has to
// run between images, or the previous image's entry would be published again.
VOID PublishVerifyingAuthority(VOID) {
  if (gVerification.AuthorityOffset == 0 || gVerification.AuthoritySize == 0) {
    return;
  }
  VERIFYING_AUTHORITY_TABLE *Table =
      (VERIFYING_AUTHORITY_TABLE *)GetConfigurationTable(&gVerifyingAuthorityTableGuid);
  if (Table == NULL) {
    Table = (VERIFYING_AUTHORITY_TABLE *)PoolAllocZeroed(sizeof(*Table));
    if (Table == NULL) {
      return;
    }
    if (EFI_ERROR(gBS->InstallConfigurationTable(&gVerifyingAuthorityTableGuid, Table))) {
      PoolFree(Table);
      return;
    }
  }
  Table->Offset = gVerification.AuthorityOffset;
  Table->Size = gVerification.AuthoritySize;
}

// A table already published keeps its last contents.
VOID ClearVerifyingAuthority(VOID) {
  gVerification.AuthorityOffset = 0;
  gVerification.AuthoritySize = 0;
}
