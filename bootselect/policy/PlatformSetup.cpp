// SPDX-License-Identifier: MIT
#include "bootselect/policy/PlatformSetup.h"

#include "bootselect/policy/GraphicsPolicy.h"
#include "bootselect/policy/OptionRomLaunchPolicy.h"

// Statics outlive a single driver entry, so a policy that keeps some needs its reset called here.
VOID ResetPlatformPolicyState(VOID) {
  ResetTrustedDeviceState();
  ResetGopOutputState();
  ResetOptionRomPolicyState();
}
