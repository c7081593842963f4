// SPDX-License-Identifier: MIT
//
// The error the storage parsers and block devices throw. It carries the
// UEFI status the protocol layer answers with, so a damaged disk becomes
// EFI_VOLUME_CORRUPTED (or EFI_DEVICE_ERROR for a failed read) at the
// boundary, never a crash.
#pragma once

#include <stdexcept>
#include <string>

#include "uefi/Status.h"

namespace hostdxe::storage {

class StorageError : public std::runtime_error {
public:
  StorageError(EFI_STATUS Status, const std::string &What)
      : std::runtime_error(What), StatusCode(Status) {}
  EFI_STATUS Status() const { return StatusCode; }

private:
  EFI_STATUS StatusCode;
};

// A structure on the disk that cannot be right.
[[noreturn]] inline void ThrowCorrupted(const std::string &What) {
  throw StorageError(EFI_VOLUME_CORRUPTED, What);
}

} // namespace hostdxe::storage
