// SPDX-License-Identifier: MIT
//
// Whether a boot took the fast path, and if not, what refused it: read from
// the records the fast-boot step recorder left in the boot's trace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/core/Trace.h"
#include "uefi/Uefi.h"

namespace hostdxe::platform {

struct FastBootOutcome {
  bool Taken = false;
  // What ended a refused attempt: a fast-boot step (1-18) or one of the
  // FAST_BOOT_END_* preconditions, and the status it ended with.
  std::uint64_t Where = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  // Whether the store held a whole record of an earlier boot.
  bool Remembered = true;

  // "fast path", or "fast boot refused: step 4 (CheckFastBootOrder)
  // returned EFI_NOT_FOUND", "fast boot refused: BootNext is set", ...
  std::string Describe() const;
};

// The outcome of boot Boot of a run; nullopt when the boot left no fast-boot
// record (the machine has no fast-boot modules).
std::optional<FastBootOutcome> FastBootOutcomeOf(const Trace &Events, unsigned Boot);

} // namespace hostdxe::platform
