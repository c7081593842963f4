// SPDX-License-Identifier: MIT
//
// The whole-boot fuzzer's input: a compact encoding of a set of store
// variables. Each record is
//   u8 name length in UCS-2 units, the name (little-endian units),
//   u8 vendor (an index into VendorGuids, or FFh and the 16 GUID bytes),
//   u8 attributes (non-volatile 1, boot-service 2, runtime 4),
//   u16 data size (little-endian), the data.
// A record cut short by the end of the input ends the set; its data is
// taken as far as it goes. A name ends at its first NUL unit; an empty one
// is left out. EncodeStore writes variables back in this form.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "host/core/variables/VariableStore.h"
#include "uefi/ImageSecurity.h"
#include "uefi/VariableGuids.h"

namespace hostdxe::fuzz {

inline constexpr std::uint8_t RawGuid = 0xFF;
inline constexpr EFI_GUID VendorGuids[] = {
    EFI_GLOBAL_VARIABLE,
    LEGACY_DEV_ORDER_VARIABLE_GUID,
    DEFAULT_BOOT_ORDER_VARIABLE_GUID,
    DEFAULT_LEGACY_DEV_ORDER_VARIABLE_GUID,
    NEW_OPTION_POLICY_VARIABLE_GUID,
    OEM_SECURE_BOOT_STATUS_VARIABLE_GUID,
    OEM_MANUFACTURE_MODE_VARIABLE_GUID,
    EFI_IMAGE_SECURITY_DATABASE_GUID,
};

inline std::vector<Variable> DecodeStore(std::span<const std::uint8_t> Input) {
  std::vector<Variable> Variables;
  std::size_t At = 0;
  auto Left = [&] { return Input.size() - At; };
  while (Left() >= 1) {
    const std::size_t Units = Input[At++];
    if (Units == 0 || Left() < Units * 2 + 4) {
      break;
    }
    Variable Value;
    for (std::size_t Unit = 0; Unit < Units; Unit++, At += 2) {
      Value.Name.push_back(static_cast<char16_t>(Input[At] | (Input[At + 1] << 8)));
    }
    // A variable name ends at its terminator, as SetVariable reads it.
    Value.Name.resize(std::min(Value.Name.find(u'\0'), Value.Name.size()));
    const std::uint8_t Vendor = Input[At++];
    if (Vendor == RawGuid) {
      if (Left() < sizeof(EFI_GUID) + 3) {
        break;
      }
      std::memcpy(&Value.Guid, Input.data() + At, sizeof(EFI_GUID));
      At += sizeof(EFI_GUID);
    } else {
      Value.Guid = VendorGuids[Vendor % std::size(VendorGuids)];
    }
    Value.Attributes = Input[At++] & 7U;
    std::size_t Size = Input[At] | (Input[At + 1] << 8);
    At += 2;
    Size = std::min(Size, Left());
    Value.Data.assign(Input.begin() + At, Input.begin() + At + Size);
    At += Size;
    Variables.push_back(std::move(Value));
  }
  return Variables;
}

// The encoding of Variables: names are cut to 255 units and data to 64 KiB,
// so every variable DecodeStore gives back encodes to the same record.
inline std::vector<std::uint8_t> EncodeStore(const std::vector<Variable> &Variables) {
  std::vector<std::uint8_t> Bytes;
  for (const Variable &Value : Variables) {
    const std::size_t Units = std::min<std::size_t>(Value.Name.size(), 0xFF);
    const std::size_t Size = std::min<std::size_t>(Value.Data.size(), 0xFFFF);
    if (Units == 0) {
      continue;
    }
    Bytes.push_back(static_cast<std::uint8_t>(Units));
    for (std::size_t Unit = 0; Unit < Units; Unit++) {
      Bytes.push_back(static_cast<std::uint8_t>(Value.Name[Unit]));
      Bytes.push_back(static_cast<std::uint8_t>(Value.Name[Unit] >> 8));
    }
    const auto *Known = std::find_if(std::begin(VendorGuids), std::end(VendorGuids),
                                     [&Value](const EFI_GUID &Guid) {
                                       return std::memcmp(&Guid, &Value.Guid, sizeof Guid) == 0;
                                     });
    if (Known != std::end(VendorGuids)) {
      Bytes.push_back(static_cast<std::uint8_t>(Known - std::begin(VendorGuids)));
    } else {
      Bytes.push_back(RawGuid);
      const auto *Guid = reinterpret_cast<const std::uint8_t *>(&Value.Guid);
      Bytes.insert(Bytes.end(), Guid, Guid + sizeof(EFI_GUID));
    }
    Bytes.push_back(static_cast<std::uint8_t>(Value.Attributes & 7U));
    Bytes.push_back(static_cast<std::uint8_t>(Size));
    Bytes.push_back(static_cast<std::uint8_t>(Size >> 8));
    Bytes.insert(Bytes.end(), Value.Data.begin(),
                 Value.Data.begin() + static_cast<std::ptrdiff_t>(Size));
  }
  return Bytes;
}

} // namespace hostdxe::fuzz
