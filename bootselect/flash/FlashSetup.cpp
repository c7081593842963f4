// SPDX-License-Identifier: MIT
#include "bootselect/flash/FlashSetup.h"

// The SPI flash access is not built yet: nothing to set up.
VOID SetUpFlashAccess(VOID) {}
