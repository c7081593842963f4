// SPDX-License-Identifier: MIT
//
// Decodes the variables hostdxe vars lists: load options (Boot####,
// Driver####, SysPrep####, PlatformRecovery####), the order lists, BootNext
// and BootCurrent, Timeout, the console device paths and the signature
// databases (PK, KEK, db, dbx, dbt). Everything in a variable is outside
// input: each decoder checks every length against the data before it reads,
// and says "malformed: why" instead of reading past the end.
#pragma once

#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/variables/VariableStore.h"

namespace hostdxe::tool {

// The decoded lines of one variable; for a variable it does not know, the
// first bytes in hexadecimal. Device paths are converted by the firmware's
// own text conversion, so the module globals must be set up (a host
// platform's system table) before the first call.
std::vector<std::string> DecodeVariable(const Variable &Entry);
// The same, with the decoded values as structure in Fields (description,
// attributes, paths, identity, optional_data; order; option; seconds;
// lists of signatures with their hash or certificate; "malformed": why).
std::vector<std::string> DecodeVariable(const Variable &Entry, nlohmann::json &Fields);

// "NV+BS+RT" and so on; unknown bits in hexadecimal.
std::string AttributeText(std::uint32_t Attributes);

// The text of each instance of a multi-instance device path, or a single
// "malformed: ..." line.
std::vector<std::string> DevicePathInstances(std::span<const std::uint8_t> Bytes);

} // namespace hostdxe::tool
