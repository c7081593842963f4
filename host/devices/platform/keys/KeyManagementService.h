// SPDX-License-Identifier: MIT
//
// The platform's key-management service (protocol DAEEAFC8-D2A8-4D9F-B093-
// 3438984E5FDD), which a set-up screen in the alternative key mode asks for
// by setting Setup's key-service request byte. It restores the machine's
// default key set: Prepare checks that there is one to restore (a PK) and
// stages it; Apply enrolls the staged keys, but only at access level 0
// (SystemAccess holding 0, which the caller sets just before), and then
// clears the request byte, so that the request runs once.
#pragma once

#include "host/core/Trace.h"
#include "host/devices/platform/keys/SecureBootKeys.h"
#include "uefi/Protocol/Platform/KeyManagement.h"

namespace hostdxe::platform {

class KeyManagementService {
public:
  KeyManagementService(VariableStore &Store, SecureBootKeySet Keys);
  KeyManagementService(const KeyManagementService &) = delete;
  KeyManagementService &operator=(const KeyManagementService &) = delete;

  KEY_MANAGEMENT_PROTOCOL *Protocol() { return &Shim.Protocol; }

  // Prepare: EFI_SUCCESS with the keys staged, or EFI_NOT_READY when the
  // machine has no default key set.
  EFI_STATUS Prepare();
  // Apply: EFI_SUCCESS when the keys were enrolled; EFI_NOT_READY when
  // nothing is staged; EFI_ACCESS_DENIED when SystemAccess is not 0.
  EFI_STATUS Apply();

private:
  struct ProtocolShim {
    KEY_MANAGEMENT_PROTOCOL Protocol;
    KeyManagementService *Owner;
  };
  static EFI_STATUS EFIAPI PrepareShim(KEY_MANAGEMENT_PROTOCOL *This);
  static EFI_STATUS EFIAPI ApplyShim(KEY_MANAGEMENT_PROTOCOL *This);
  void ClearRequest();
  void Note(const char *Result);

  VariableStore &Variables;
  SecureBootKeySet DefaultKeys;
  bool Staged = false;
  ProtocolShim Shim{};
};

} // namespace hostdxe::platform
