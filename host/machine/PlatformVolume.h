// SPDX-License-Identifier: MIT
//
// The platform's firmware volume as a machine describes it: the built-in
// shell (a host-built application image), the first-boot class order blob
// and further firmware files such as option-ROM drivers.
#pragma once

#include <cstdint>
#include <vector>

#include "host/devices/fv/FirmwareVolume.h"

namespace hostdxe::machine {

// The names the platform's files go by.
inline constexpr EFI_GUID PlatformVolumeGuid =
    EFI_GUID_VALUE(0x6B3E0F6A, 0x2C4D, 0x4E1B, 0x8F, 0x5A, 0x31, 0x7D, 0x9C, 0x20, 0x44, 0x7E);
inline constexpr EFI_GUID BuiltInShellFileGuid =
    EFI_GUID_VALUE(0x7C04A583, 0x9E3E, 0x4F1C, 0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1);
inline constexpr EFI_GUID FirstBootOrderFileGuid =
    EFI_GUID_VALUE(0x12BFCA88, 0x7A2F, 0x4AB5, 0x9A, 0x5D, 0xC4, 0x0C, 0xA6, 0x8B, 0xF7, 0x5F);
inline constexpr EFI_GUID FirstBootOrderSubtypeGuid =
    EFI_GUID_VALUE(0x962BA95F, 0x4704, 0x478E, 0x8E, 0x03, 0x47, 0x09, 0x51, 0xF0, 0xF9, 0x9A);

// An application file whose PE32 section is Image.
fv::FvFile ApplicationFile(const EFI_GUID &Name, std::vector<std::uint8_t> Image,
                           EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_APPLICATION);

// The first-boot order blob: a freeform-subtype-GUID section holding the
// subtype GUID, a u16 count and the class codes, highest priority first.
fv::FvFile FirstBootOrderFile(const std::vector<std::uint16_t> &ClassCodes);

} // namespace hostdxe::machine
