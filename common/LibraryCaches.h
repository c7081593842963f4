// SPDX-License-Identifier: MIT
//
// The library's lazily filled caches (located protocols, tables, the current
// language, the HII handle). Each starts empty and is set on first
// successful use; InitializeModuleGlobals empties them all, so nothing found
// through an earlier system table is used with a later one.
#pragma once

#include "uefi/Base.h"

// Empties every cache of the library. Buffers they hold are forgotten, not
// freed: they belong to the pool of the earlier system table.
VOID ResetLibraryCaches(VOID);

// One per file that keeps a cache; ResetLibraryCaches calls them all.
VOID ResetConfigTableCache(VOID);
VOID ResetPcdCache(VOID);
VOID ResetStatusCodeCache(VOID);
VOID ResetHiiCache(VOID);
