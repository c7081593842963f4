// SPDX-License-Identifier: MIT
#include "common/LibraryCaches.h"

// Empties the library's caches by calling one reset routine per cache.
typedef VOID (*LIBRARY_CACHE_RESET)(VOID);

// The NULL entry ends the loop, so a new routine belongs before it.
static const LIBRARY_CACHE_RESET mCacheResets[] = {
    ResetConfigTableCache, ResetPcdCache, ResetStatusCodeCache, ResetHiiCache, NULL,
};

VOID ResetLibraryCaches(VOID) {
  for (UINTN Index = 0; mCacheResets[Index] != NULL; Index++) {
    mCacheResets[Index]();
  }
}
