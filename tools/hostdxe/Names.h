// SPDX-License-Identifier: MIT
//
// The names hostdxe shows instead of numbers: statuses, GUIDs the project
// defines, the boot flow steps and boot modes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "uefi/Uefi.h"

namespace hostdxe::tool {

// "EFI_NOT_FOUND", or "" for a status without a name.
std::string_view StatusName(EFI_STATUS Status);
// "EFI_NOT_FOUND (0x800000000000000E)"; a status without a name in hex only.
std::string StatusText(EFI_STATUS Status);

// The macro name of a GUID the UEFI headers define ("EFI_BLOCK_IO_PROTOCOL"),
// given in registry text form of either case; nullopt when none does.
std::optional<std::string> GuidName(std::string_view Guid);
// The name when known, else the registry text as given.
std::string GuidText(std::string_view Guid);

// The number of slots of the boot flow table, and "32 ConnectEverything".
unsigned StepCount();
std::string StepText(unsigned Slot);
// "ConnectEverything", or "" for a slot past the table.
std::string_view StepName(unsigned Slot);

// "fast 6 FastConnectConsoles": a step of the fast-boot table, counted from 1.
std::string FastStepText(unsigned Step);

// "full configuration", "defaults (0x04)", ...; every PI boot mode has a name.
std::string BootModeName(std::uint32_t Mode);

} // namespace hostdxe::tool
