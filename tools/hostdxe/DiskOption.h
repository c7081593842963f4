// SPDX-License-Identifier: MIT
//
// The Boot#### an OS installer makes for a loader on a disk: what
// `efibootmgr -c -d DISK -p N -l LOADER -L LABEL` writes, built from a disk
// image file instead of a block device (no root, no loop device). The
// partition is read from the image's GPT (or MBR) as the firmware reads it;
// the option is active, names the partition by a short-form hard-drive node
// and the loader by a file-path node (forward slashes become backslashes),
// and carries no optional data. The new option takes the lowest free number
// and goes first in BootOrder, as efibootmgr puts it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/core/variables/VariableStore.h"

namespace hostdxe::tool {

struct DiskOptionRequest {
  std::filesystem::path Image;
  std::uint32_t Partition = 1;
  std::string Loader = "\\EFI\\debian\\grub.efi";
  std::string Label = "Linux";
};

// The load option's bytes. Throws std::invalid_argument naming the image
// and the partition when it holds no such partition, or the label or
// loader when they are no text a load option can hold; InputFileError when
// the image cannot be read.
std::vector<std::uint8_t> DiskLoadOption(const DiskOptionRequest &Request);

struct AddedOption {
  std::uint16_t Number = 0;
  std::vector<std::uint16_t> BootOrder;
};

// Writes Option as the lowest free Boot#### of Store (names of either case
// count as taken) and puts its number first in BootOrder. Throws
// std::runtime_error when the store refuses a write.
AddedOption AddBootOption(VariableStore &Store, const std::vector<std::uint8_t> &Option);

} // namespace hostdxe::tool
