// SPDX-License-Identifier: MIT
//
// How the image services and the driver model write statuses and handles
// into trace records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "uefi/Uefi.h"

namespace hostdxe {

// "0x8000000000000001" for EFI_LOAD_ERROR.
inline std::string StatusText(EFI_STATUS Status) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Status));
  return Text;
}

// Handles are opaque keys; the trace shows their value.
inline std::uint64_t HandleKey(EFI_HANDLE Handle) {
  return reinterpret_cast<std::uintptr_t>(Handle);
}

} // namespace hostdxe
