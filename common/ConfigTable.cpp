// SPDX-License-Identifier: MIT
#include "common/ConfigTable.h"

#include "common/LibraryCaches.h"
#include "common/ModuleGlobals.h"

// Configuration tables are found by a linear GUID search, and the two pointers below remember
// results until ResetConfigTableCache clears them, after which the next getter searches again.
static VOID *mHobList = NULL;
static EFI_DXE_SERVICES *mDxeServices = NULL;

VOID ResetConfigTableCache(VOID) {
  mHobList = NULL;
  mDxeServices = NULL;
}

EFI_STATUS GetConfigTable(IN const EFI_GUID *Guid, OUT VOID **Table) {
  *Table = NULL;
  if (gST->ConfigurationTable == NULL) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE *Entry = &gST->ConfigurationTable[Index];
    if (CompareGuid(&Entry->VendorGuid, Guid)) {
      *Table = Entry->VendorTable;
      // The first entry with a matching GUID decides the result; later duplicates are not
      // examined.
      return *Table != NULL ? EFI_SUCCESS : EFI_NOT_FOUND;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS GetDxeServices(OUT EFI_DXE_SERVICES **Table) {
  static const EFI_GUID DxeServicesGuid = EFI_DXE_SERVICES_TABLE_GUID;
  if (mDxeServices == NULL) {
    VOID *Found = NULL;
    if (EFI_ERROR(GetConfigTable(&DxeServicesGuid, &Found))) {
      *Table = NULL;
      return EFI_NOT_AVAILABLE_YET;
    }
    mDxeServices = (EFI_DXE_SERVICES *)Found;
  }
  *Table = mDxeServices;
  return EFI_SUCCESS;
}

VOID *GetHobList(VOID) {
  static const EFI_GUID HobListGuid = EFI_HOB_LIST_GUID;
  if (mHobList == NULL) {
    // The status can be ignored because a failed search stores NULL in the cache itself, so the
    // next call tries again.
    GetConfigTable(&HobListGuid, &mHobList);
  }
  return mHobList;
}
