// SPDX-License-Identifier: MIT
#include "host/os/RuntimeView.h"

#include "host/devices/platform/keys/SecureBootKeys.h"

namespace hostdxe::os {

// Locks the store directory before loading its variables, then publishes the Secure Boot mode into
// them before the file view is built.
RuntimeView::RuntimeView(const std::filesystem::path &Directory, StoreLock::Wait Mode)
    : Lock(Directory, Mode) {
  Variables = std::make_unique<VariableStore>(Directory);
  platform::PublishSecureBootMode(*Variables);
  Efivarfs = std::make_unique<EfivarfsFiles>(*Variables);
}

} // namespace hostdxe::os
