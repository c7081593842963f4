// SPDX-License-Identifier: MIT
//
// How a non-volatile variable is kept as a file, the layout Linux efivarfs
// gives its files so that OS tools read the same store:
//   <Name>-<guid>   Name in UTF-8, guid in lower case,
//                   content = u32 attributes (little-endian), then the data.
// Every medium keeps its records under these names with this content.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/Uefi.h"

namespace hostdxe {

// The store's own records beside the variables (see VariableStore::SetMark)
// start so; no variable file name does.
inline constexpr std::string_view MarkPrefix = ".hostdxe-";

// Where a medium keeps the authentication records of a store (a folder of a
// directory, a name prefix in memory); it starts with MarkPrefix, so that
// loading the variables passes it over.
inline constexpr std::string_view AuthenticationRecordFolder = ".hostdxe-authentication";

// Room a medium may add to a file name for its temporary copy of the file
// (a prefix, ".<pid>" and a suffix); a variable's file name is kept short
// enough for it.
inline constexpr std::size_t TemporaryNameRoom = 1 + 1 + 10 + 4;

// The file name of a variable; nullopt when the name cannot be one ('/', a
// surrogate code unit, too long, empty).
std::optional<std::string> VariableFileName(std::u16string_view Name, const EFI_GUID &Guid);

// The variable FileName stands for; a reason when it stands for none.
std::string ParseVariableFileName(std::string_view FileName, EFI_GUID &Guid, std::u16string &Name);

// Why a file of Size bytes cannot hold a variable (its attributes and at
// most MaxDataSize bytes of data); empty when it can.
std::string CheckVariableFileSize(std::uint64_t Size, std::uint64_t MaxDataSize);

// The content of a variable's file.
std::vector<std::uint8_t> VariableFileContent(std::uint32_t Attributes,
                                              std::span<const std::uint8_t> Data);

} // namespace hostdxe
