// SPDX-License-Identifier: MIT
//
// The machine file's [[disk]] tables: a drive on a disk or USB controller
// of the machine's PCI bus, at a port the controller has, and its medium (a
// disk image read where it is, or a GPT disk the host builds, sparse, with
// loaders on an EFI system partition).
#pragma once

#include <filesystem>
#include <string>

#include "host/machine/MachineDescription.h"
#include "host/machine/TableReader.h"

namespace hostdxe::machine {

// Needs Machine.RootBridges: each disk names its controller there. Disk
// images are relative to Base.
void ReadDisks(TableReader &Root, const std::string &Source, const std::filesystem::path &Base,
               MachineDescription &Machine);

} // namespace hostdxe::machine
