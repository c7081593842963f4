// SPDX-License-Identifier: MIT
//
// The rules of time-based authenticated variable writes: the variable
// service asks them for every SetVariable with
// EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, however the call
// arrives (a driver, a loader, the OS through the efivarfs mount).
//
// A write carries a descriptor (AuthenticationDescriptor.h) whose PKCS#7
// signature covers the name, vendor GUID, attributes, timestamp and new
// data. Who may sign depends on the variable:
//   PK                     the enrolled PK; in set-up mode (no PK) the new
//                          PK itself, so that a PK is enrolled self-signed;
//   KEK                    PK;
//   db, dbx, dbt, dbr      an X.509 entry of KEK, or PK;
//   any other variable     the key that created it (its signer's common
//                          name and top certificate, see SignerIdentity).
// In set-up mode KEK and the image security databases take any well-formed
// signed write. Every write but an append needs a timestamp later than the
// stored one; an append keeps the later of the two. An append to a
// signature database adds only the signatures it does not hold yet. An
// empty write (not an append) deletes the variable; deleting PK puts the
// machine back in set-up mode.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/Uefi.h"

namespace hostdxe {

enum class AuthenticatedVariableKind {
  PlatformKey,           // PK
  KeyExchangeKey,        // KEK
  ImageSecurityDatabase, // db, dbx, dbt, dbr
  Private,               // every other time-based authenticated variable
};
AuthenticatedVariableKind KindOfAuthenticatedVariable(std::u16string_view Name,
                                                      const EFI_GUID &Guid);

// The attributes PK, KEK and the image security databases are stored with.
inline constexpr std::uint32_t SecureBootKeyAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// What the store keeps beside a time-based authenticated variable.
struct AuthenticationState {
  EFI_TIME TimeStamp{};
  // The key a private variable is bound to (none for the Secure Boot keys).
  std::optional<std::array<std::uint8_t, 32>> Identity;
  // Who signed the last accepted write and through what, for reports:
  // "CN=Test KEK, SHA-256 AA:BB:..." and "KEK entry 1".
  std::string Signer;
  std::string Authority;
};

struct AuthenticatedWrite {
  std::u16string_view Name;
  EFI_GUID Guid{};
  std::uint32_t Attributes = 0; // as given, APPEND_WRITE included
  std::span<const std::uint8_t> Data;
};

// The variable as stored; State is null when the store has no record for
// it (the platform enrolled it, so it has no timestamp).
struct StoredAuthenticatedVariable {
  std::span<const std::uint8_t> Data;
  const AuthenticationState *State = nullptr;
};

// PK and KEK as enrolled; an empty PK is set-up mode.
struct EnrolledKeys {
  std::span<const std::uint8_t> Pk;
  std::span<const std::uint8_t> Kek;
};

struct AuthenticatedWriteDecision {
  // EFI_SUCCESS; EFI_SECURITY_VIOLATION for a missing or malformed
  // descriptor, a signature that does not verify or is not by the right
  // key, or a timestamp that is not later; EFI_INVALID_PARAMETER for a
  // Secure Boot key variable written with other attributes or data that are
  // not signature lists; EFI_NOT_FOUND for deleting a variable that is not
  // there.
  EFI_STATUS Status = EFI_SECURITY_VIOLATION;
  std::string Reason; // why it was refused; who signed when accepted
  bool Deletes = false;
  bool Changes = true;            // FALSE for an append that adds nothing
  std::vector<std::uint8_t> Data; // the variable's data afterwards
  AuthenticationState State;      // what to keep with it afterwards
};

AuthenticatedWriteDecision
DecideAuthenticatedWrite(const AuthenticatedWrite &Write,
                         const std::optional<StoredAuthenticatedVariable> &Stored,
                         const EnrolledKeys &Keys);

} // namespace hostdxe
