// SPDX-License-Identifier: MIT
//
// The descriptor of a time-based authenticated variable write
// (EFI_VARIABLE_AUTHENTICATION_2), read from the data SetVariable was given,
// and the bytes its signature covers. Everything here is outside input:
// each length is checked against what is there before it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/Uefi.h"

namespace hostdxe {

struct AuthenticationDescriptor {
  EFI_TIME TimeStamp{};
  std::span<const std::uint8_t> Signature; // the DER PKCS#7 SignedData
  std::span<const std::uint8_t> Payload;   // the variable's new data
};

struct DescriptorReading {
  std::optional<AuthenticationDescriptor> Descriptor;
  std::string Problem; // why there is none
};

// Reads the descriptor at the start of Data. A descriptor whose certificate
// is not a PKCS#7 one or whose length leaves the data is refused.
DescriptorReading ReadAuthenticationDescriptor(std::span<const std::uint8_t> Data);

// The bytes the signature of a write covers: the name (UCS-2, without its
// terminator), the vendor GUID, the attributes (with APPEND_WRITE when the
// write appends), the timestamp and the payload.
std::vector<std::uint8_t> SignedBytesOf(std::u16string_view Name, const EFI_GUID &Guid,
                                        std::uint32_t Attributes, const EFI_TIME &TimeStamp,
                                        std::span<const std::uint8_t> Payload);

// TRUE when Pad1, Nanosecond, TimeZone, Daylight and Pad2 are 0, as the
// timestamp of an authenticated write must have them.
bool IsPlainTimeStamp(const EFI_TIME &Time);
// Orders timestamps by date and time; -1, 0 or 1.
int CompareTimeStamps(const EFI_TIME &Left, const EFI_TIME &Right);
// "2027-01-04 06:34:19"; "none" for an all-zero timestamp.
std::string TimeStampText(const EFI_TIME &Time);

} // namespace hostdxe
