// SPDX-License-Identifier: MIT
#pragma once

#include "host/machine/MachineDescription.h"

namespace hostdxe::machine {

// The built-in default machine: a desktop with an on-board display, a SATA
// SSD whose GPT disk holds an EFI system partition with an OS loader, a USB
// stick and a network controller. Its disks are built in memory, so it needs
// no files or tools.
MachineDescription DefaultMachine();

// An OS loader image: an EFI application that takes control when started.
// Name makes each loader's bytes (and so its hash) distinct.
std::vector<std::uint8_t> BuildOsLoaderImage(const std::string &Name);

} // namespace hostdxe::machine
