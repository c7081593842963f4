// SPDX-License-Identifier: MIT
//
// The machine file's [setup] table: set-up switches by name, over the
// factory records (or over the file's own [[variable]] of that name).
#pragma once

#include <string>

#include "host/machine/MachineDescription.h"
#include "host/machine/TableReader.h"

namespace hostdxe::machine {

// Reads [setup] from the document root, after the file's variables were
// read. Every machine gets the factory Setup unless the file gives one.
void ReadSetupTable(TableReader &Root, const std::string &Source, MachineDescription &Machine);

} // namespace hostdxe::machine
