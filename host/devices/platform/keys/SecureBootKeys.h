// SPDX-License-Identifier: MIT
//
// The platform's Secure Boot keys as its variable driver keeps them: the
// default key set a machine ships with, its enrollment into the store, and
// the mode variables published at the start of every boot.
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/variables/VariableStore.h"

namespace hostdxe::platform {

// Each member is a run of EFI_SIGNATURE_LIST records; empty means none.
struct SecureBootKeySet {
  std::vector<std::uint8_t> Pk;
  std::vector<std::uint8_t> Kek;
  std::vector<std::uint8_t> Db;
  std::vector<std::uint8_t> Dbx;

  // A key set without a platform key cannot take the platform out of setup mode.
  bool Empty() const { return Pk.empty(); }
};

// Attributes of the enrolled databases: non-volatile, boot-service and
// runtime access, time-based authenticated writes.
inline constexpr UINT32 EnrolledKeyAttributes = 0x27;

// Writes PK and KEK (global variables) and db and dbx (image security
// database) from Keys, replacing what is enrolled; a list Keys leaves empty
// is removed.
void EnrollKeySet(VariableStore &Store, const SecureBootKeySet &Keys);

// Publishes the volatile SetupMode and SecureBoot as the variable driver
// does at the start of a boot: SetupMode is 1 while no PK is enrolled;
// SecureBoot is 1 when a PK is enrolled and the Secure Boot set-up record
// (when there is one) has Secure Boot enabled.
void PublishSecureBootMode(VariableStore &Store);

} // namespace hostdxe::platform
