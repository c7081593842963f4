// SPDX-License-Identifier: MIT
//
// The loader a boot option names, found on a machine's disks as the
// firmware finds it: the partition of the option's hard-drive node (by its
// number and signature) on any disk, then the file its file-path nodes
// name in that partition's FAT file system. The option is outside input:
// every node is checked against the option's bytes before it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/machine/MachineDescription.h"

namespace hostdxe::tool {

struct OptionLoader {
  std::string FilePath;                           // "\EFI\debian\shimx64.efi"; empty when none
  std::optional<std::vector<std::uint8_t>> Image; // the file's bytes
  std::string Missing;                            // why there is no image
};

// LoadOption is a Boot#### variable's data (EFI_LOAD_OPTION).
OptionLoader FindOptionLoader(const machine::MachineDescription &Machine,
                              std::span<const std::uint8_t> LoadOption);

} // namespace hostdxe::tool
