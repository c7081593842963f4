// SPDX-License-Identifier: MIT
//
// Lookup of the system table's configuration tables, and the two the
// drivers need from the DXE core: the HOB list and the DXE services table.
// Both are cached on first successful lookup.
#pragma once

#include "uefi/DxeServices.h"
#include "uefi/Uefi.h"

// Finds the configuration table registered under Guid.
//   EFI_SUCCESS    *Table is the table.
//   EFI_NOT_FOUND  no such table, the configuration table is empty, or the
//                  entry's table pointer is NULL; *Table is NULL.
EFI_STATUS GetConfigTable(IN const EFI_GUID *Guid, OUT VOID **Table);

// The DXE services table.
//   EFI_SUCCESS            *Table is the table.
//   EFI_NOT_AVAILABLE_YET  the system table does not carry it; *Table is NULL.
EFI_STATUS GetDxeServices(OUT EFI_DXE_SERVICES **Table);

// The start of the HOB list, or NULL when the system table does not carry it.
VOID *GetHobList(VOID);
