// SPDX-License-Identifier: MIT
#pragma once

#include "uefi/Uefi.h"

// Sets up the flash-access library (protected-range HOB, controller base, the
// flash descriptor's BIOS region) and identifies the SPI flash part. Called
// once by the driver entry's library set-up.
VOID SetUpFlashAccess(VOID);
