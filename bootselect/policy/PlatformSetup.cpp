// SPDX-License-Identifier: MIT
#include "bootselect/policy/PlatformSetup.h"

// The trusted-device and option-ROM launch policies are not built yet; their
// set-up routines have their call sites in the driver entry and do nothing.
VOID SetUpTrustedDevices(VOID) {}

VOID SetUpLegacyBios(VOID) {}
