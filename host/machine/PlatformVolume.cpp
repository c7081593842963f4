// SPDX-License-Identifier: MIT
#include "host/machine/PlatformVolume.h"

#include <cstring>
#include <stdexcept>

namespace hostdxe::machine {

// The file gets a single section, and Image is moved into it rather than copied a second time.
fv::FvFile ApplicationFile(const EFI_GUID &Name, std::vector<std::uint8_t> Image,
                           EFI_FV_FILETYPE Type) {
  return {Name, Type, {{EFI_SECTION_PE32, std::move(Image)}}};
}

fv::FvFile FirstBootOrderFile(const std::vector<std::uint16_t> &ClassCodes) {
  // The count is stored in 16 bits; a longer list would wrap it and no longer match the codes that
  // follow.
  if (ClassCodes.size() > 0xFFFF) {
    throw std::length_error("first-boot order: more than 65535 class codes");
  }
  std::vector<std::uint8_t> Blob(sizeof(EFI_GUID));
  std::memcpy(Blob.data(), &FirstBootOrderSubtypeGuid, sizeof(EFI_GUID));
  auto Put16 = [&Blob](std::uint16_t Value) {
    Blob.push_back(static_cast<std::uint8_t>(Value));
    Blob.push_back(static_cast<std::uint8_t>(Value >> 8));
  };
  // With the single code 0x0102, the bytes after the GUID are 01 00 02 01, 20 bytes in total. An
  // empty list gives a count of 0 and 18 bytes.
  Put16(static_cast<std::uint16_t>(ClassCodes.size()));
  for (std::uint16_t Code : ClassCodes) {
    Put16(Code);
  }
  return {FirstBootOrderFileGuid,
          EFI_FV_FILETYPE_FREEFORM,
          {{EFI_SECTION_FREEFORM_SUBTYPE_GUID, std::move(Blob)}}};
}

} // namespace hostdxe::machine
