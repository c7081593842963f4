// SPDX-License-Identifier: MIT
//
// The machine-file tables of the platform modules the graphics and
// trusted-device policies talk to: [platform.graphics] and
// [platform.trusted_devices], and the display output a user chose.
#pragma once

#include <string>

#include "host/machine/MachineDescription.h"
#include "host/machine/TableReader.h"

namespace hostdxe::machine {

void ReadGraphicsPlatform(TableReader &Platform, const std::string &Source,
                          MachineDescription &Machine);
void ReadTrustedDevices(TableReader &Platform, const std::string &Source,
                        MachineDescription &Machine);

// QorGopOutputDp naming output Adr of Display: PciRoot(0)/Pci(d,f)/AcpiAdr(Adr).
VariableSetting ChosenOutputVariable(const console::DisplayDescription &Display, std::uint32_t Adr);

} // namespace hostdxe::machine
