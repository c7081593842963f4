// SPDX-License-Identifier: MIT
//
// Walks of the HOB list for GUID-extension HOBs. A walk moves by each HOB's
// 16-bit length and ends at the end-of-list HOB; a HOB whose length is below
// the size of the generic header ends it too, so a malformed list can never
// make a walk loop or run on past its last HOB.
#pragma once

#include "uefi/Hob.h"
#include "uefi/Uefi.h"

// The first GUID-extension HOB of the HOB list whose name is Guid, or NULL
// when there is none (or no HOB list).
VOID *FindGuidHob(IN const EFI_GUID *Guid);

// Continues a search from *Hob, a HOB of the list: skips at least that HOB.
//   EFI_SUCCESS            *Hob is the next GUID-extension HOB named Guid.
//   EFI_NOT_FOUND          the end of the list was reached (or the list is
//                          malformed); *Hob is unchanged.
//   EFI_INVALID_PARAMETER  *Hob is NULL.
EFI_STATUS FindNextGuidHob(IN const EFI_GUID *Guid, IN OUT VOID **Hob);

// The data after a GUID-extension HOB's header, and its size in bytes.
VOID *GetGuidHobData(IN const VOID *Hob);
UINTN GetGuidHobDataSize(IN const VOID *Hob);
