// SPDX-License-Identifier: MIT
//
// The machine file: one TOML document describing a simulated machine
// (docs/machine.md gives the schema). Errors name the file, the key, its line
// and what was expected.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/machine/MachineDescription.h"

namespace hostdxe::machine {

class MachineFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A boot mode by its machine-file name (full, minimal, no-changes, defaults,
// s4-resume, flash-update, recovery); nullopt for another name.
std::optional<EFI_BOOT_MODE> BootModeFromName(std::string_view Name);
// The name --boot-mode and boot_mode take for a mode ("s4-resume"); empty for
// a mode that has none.
std::string_view BootModeToName(EFI_BOOT_MODE Mode);

MachineDescription LoadMachineFile(const std::filesystem::path &File);
// As LoadMachineFile, from text; Source names it in messages, and relative
// image paths are taken from BaseDirectory.
MachineDescription ParseMachine(std::string_view Text, const std::string &Source,
                                const std::filesystem::path &BaseDirectory);

} // namespace hostdxe::machine
