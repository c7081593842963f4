// SPDX-License-Identifier: MIT
//
// What every store the boot flow leaves behind must satisfy, whatever ended
// the boot before it (a power cut included): every Boot#### that BootOrder
// names is a well-formed load option, BootOrder names no option twice, no
// option the firmware made is left out of BootOrder or kept twice, the
// legacy device order names only device types an existing legacy option
// has, and no variable file is half-written or unreadable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/variables/VariableStore.h"

namespace hostdxe::testing {

struct StoredLoadOption {
  std::uint16_t Number = 0;
  std::uint32_t Attributes = 0;
  std::u16string Description;
  std::vector<std::uint8_t> FilePaths;
  std::vector<std::uint8_t> OptionalData;
  // The optional data starts with one of the firmware's own markers.
  bool MadeByFirmware = false;
  // The marker is the group marker: a group header, which shares a kind's
  // paths with the options of that kind rather than repeating one.
  bool IsGroup = false;
};

// "Boot####" of Number, upper-case digits.
std::string OptionName(std::uint16_t Number);

// The number of a Boot#### name: upper-case digits only (what the checks
// read), or either case (what the drivers read).
enum class NameCase { Upper, Either };
std::optional<std::uint16_t> OptionNumber(std::u16string_view Name, NameCase Case);

// A load option whose description is terminated and whose file path list is
// a sequence of well-formed device paths inside the variable; nullopt else.
std::optional<StoredLoadOption> ParseStoredLoadOption(std::span<const std::uint8_t> Bytes);

// The Boot#### options of Store, in number order (malformed ones left out).
std::vector<StoredLoadOption> StoredBootOptions(const VariableStore &Store);

// One line for every broken invariant; empty when the store is sound.
// Reading the directory is part of the check: a file the store cannot load
// (a torn write) is a violation.
std::vector<std::string> StoreInvariantViolations(const std::filesystem::path &Directory);
std::vector<std::string> StoreInvariantViolations(const std::shared_ptr<NvramMemory> &Memory);
std::vector<std::string> StoreInvariantViolations(const VariableStore &Store);

// What the fast-boot record must be whatever cut its writing short: LastBoot
// absent or of its 38 bytes, with a FastBootOption beside it that holds one
// well-formed device path (then, for a UEFI loader, the u32 length of the
// load options and exactly that many bytes); FastBootHddSerial absent or of
// its 20 bytes. One line for every broken rule. Kept apart from
// StoreInvariantViolations: a record planted in a store that no fast-boot
// platform reads is left as it is.
std::vector<std::string> FastBootRecordViolations(const VariableStore &Store);

// The options BootOrder lists in Reference that Store has nowhere (same
// description and device paths), one line each.
std::vector<std::string> LostBootOptions(const VariableStore &Reference,
                                         const VariableStore &Store);

} // namespace hostdxe::testing
