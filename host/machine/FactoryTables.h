// SPDX-License-Identifier: MIT
//
// The machine file's tables for the board's factory state and its Secure
// Boot keys: [factory] (the variables a factory tool leaves and the reset
// guard register), [secure_boot_keys] (the default key set and the
// key-management service) and [[isa_bridge]] (an ISA bridge and the legacy
// devices behind it).
#pragma once

#include <filesystem>
#include <string>

#include "host/machine/MachineDescription.h"
#include "host/machine/TableReader.h"

namespace hostdxe::machine {

void ReadFactoryTable(TableReader &Root, const std::string &Source, MachineDescription &Machine);

// Key files are read relative to Base.
void ReadSecureBootKeys(TableReader &Root, const std::string &Source,
                        const std::filesystem::path &Base, MachineDescription &Machine);

// Needs Machine.RootBridges: each bridge also becomes a PCI device there.
void ReadIsaBridges(TableReader &Root, const std::string &Source, MachineDescription &Machine);

} // namespace hostdxe::machine
