// SPDX-License-Identifier: MIT
//
// GUIDs in their registry text form 8-4-4-4-12.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "uefi/Guid.h"

namespace hostdxe {

// Lower-case registry form, as efivarfs file names use it.
std::string FormatGuid(const EFI_GUID &Guid);
// Accepts hex digits of either case; nullopt for anything else.
std::optional<EFI_GUID> ParseGuid(std::string_view Text);

} // namespace hostdxe
