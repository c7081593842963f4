// SPDX-License-Identifier: MIT
//
// The machine file's [fast_boot] table: the platform's fast-boot policy by
// name. A machine without the table has no fast-boot modules.
#pragma once

#include <string>

#include "host/machine/MachineDescription.h"
#include "host/machine/TableReader.h"

namespace hostdxe::machine {

void ReadFastBootTable(TableReader &Root, const std::string &Source, MachineDescription &Machine);

} // namespace hostdxe::machine
