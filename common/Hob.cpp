// SPDX-License-Identifier: MIT
#include "common/Hob.h"

#include "common/ConfigTable.h"

// Finds GUID-extension HOBs by stepping through the HOB list and gives access to their data. Both
// searches share one loop, which relies on this check before each step: a length of 0 would make
// NextHob return the same address again. The data helpers expect a HOB that a search has returned.
static BOOLEAN IsWalkable(const EFI_HOB_GENERIC_HEADER *Hob) {
  return Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST &&
         Hob->HobLength >= sizeof(EFI_HOB_GENERIC_HEADER);
}

static const EFI_HOB_GENERIC_HEADER *NextHob(const EFI_HOB_GENERIC_HEADER *Hob) {
  return (const EFI_HOB_GENERIC_HEADER *)((const UINT8 *)Hob + Hob->HobLength);
}

// Searches from Hob itself; NULL at the end of the list.
static const EFI_HOB_GENERIC_HEADER *SearchFrom(const EFI_HOB_GENERIC_HEADER *Hob,
                                                const EFI_GUID *Guid) {
  for (; IsWalkable(Hob); Hob = NextHob(Hob)) {
    // The name is read only when the HOB is long enough to hold it.
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        Hob->HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        CompareGuid(&((const EFI_HOB_GUID_TYPE *)Hob)->Name, Guid)) {
      return Hob;
    }
  }
  return NULL;
}

VOID *FindGuidHob(IN const EFI_GUID *Guid) {
  const EFI_HOB_GENERIC_HEADER *HobList = (const EFI_HOB_GENERIC_HEADER *)GetHobList();
  if (HobList == NULL) {
    return NULL;
  }
  return (VOID *)SearchFrom(HobList, Guid);
}

EFI_STATUS FindNextGuidHob(IN const EFI_GUID *Guid, IN OUT VOID **Hob) {
  if (*Hob == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_HOB_GENERIC_HEADER *Current = (const EFI_HOB_GENERIC_HEADER *)*Hob;
  // Hob may already be the end-of-list HOB, and stepping past that would leave the list.
  if (!IsWalkable(Current)) {
    return EFI_NOT_FOUND;
  }
  const EFI_HOB_GENERIC_HEADER *Found = SearchFrom(NextHob(Current), Guid);
  if (Found == NULL) {
    return EFI_NOT_FOUND;
  }
  *Hob = (VOID *)Found;
  return EFI_SUCCESS;
}

VOID *GetGuidHobData(IN const VOID *Hob) {
  return (VOID *)((const UINT8 *)Hob + sizeof(EFI_HOB_GUID_TYPE));
}

// The subtraction cannot wrap for a HOB from SearchFrom, which accepts only lengths of at least
// the 24-byte GUID header. A length of 40 gives 16 data bytes.
UINTN GetGuidHobDataSize(IN const VOID *Hob) {
  return ((const EFI_HOB_GENERIC_HEADER *)Hob)->HobLength - sizeof(EFI_HOB_GUID_TYPE);
}
