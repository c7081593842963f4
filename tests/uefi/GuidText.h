// SPDX-License-Identifier: MIT
//
// Parses a GUID in registry text form ("8BE4DF61-93CA-11D2-AA0D-00E098032B8C")
// so that tests can compare the constants in uefi/ with the text they are
// published as.
#pragma once

#include <string_view>

#include "uefi/Guid.h"

namespace hostdxe::test {

// Throws std::invalid_argument naming the text when it is not 8-4-4-4-12 hex.
EFI_GUID ParseGuidText(std::string_view Text);

} // namespace hostdxe::test
