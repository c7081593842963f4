// SPDX-License-Identifier: MIT
//
// The platform's default-key provisioning module. It runs at the start of a
// boot, before the drivers: when the Secure Boot set-up record asks for the
// default keys (Secure Boot enabled, standard key mode, provisioning
// pending: bytes 0-2 = 1, 0, 1), it enrolls the machine's default key set.
// Clearing the request is BootSelect's part; the keys take effect from the
// next boot, whose SecureBoot and SetupMode the variable driver derives from
// the enrolled PK.
#pragma once

#include "host/core/Trace.h"
#include "host/devices/platform/keys/SecureBootKeys.h"

namespace hostdxe::platform {

// Returns whether it enrolled the keys; a request without a default key set
// (no PK) enrolls nothing. Notes what it did in Events.
bool ProvisionDefaultKeys(VariableStore &Store, const SecureBootKeySet &Keys,
                          Trace *Events = nullptr);

} // namespace hostdxe::platform
