// SPDX-License-Identifier: MIT
//
// The "cause" object of a boot-end trace record (its keys are listed with
// BootEndCause in host/core/BootEnd.h), written by the boot that ended and
// read back by the runner and by the report.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "host/core/BootEnd.h"

namespace hostdxe {

nlohmann::json BootEndCauseJson(const BootEndCause &Cause);
// nullopt when Object is not a cause object this version writes.
std::optional<BootEndCause> BootEndCauseFromJson(const nlohmann::json &Object);

} // namespace hostdxe
