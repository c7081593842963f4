// SPDX-License-Identifier: MIT
//
// Capsules as the platform takes them across a reset: reading one (the
// header, and for an FMP capsule every payload, each bounded by the capsule),
// judging whether the platform processes it, and building an FMP capsule.
// A capsule comes from outside (a file, an OS tool calling UpdateCapsule):
// every size and offset it gives is checked before it is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "uefi/Capsule.h"
#include "uefi/RuntimeServices.h"
#include "uefi/Status.h"

namespace hostdxe {

// The largest capsule the platform takes (what QueryCapsuleCapabilities
// answers), and how many capsules wait for the next boot at most.
inline constexpr std::uint64_t MaximumCapsuleSize = 64ull << 20;
inline constexpr std::size_t MaximumPendingCapsules = 8;
// The flags an FMP capsule usually carries: kept across a reset, which the
// platform starts itself.
inline constexpr std::uint32_t FmpCapsuleFlags =
    CAPSULE_FLAGS_PERSIST_ACROSS_RESET | CAPSULE_FLAGS_INITIATE_RESET;

struct CapsulePayload {
  EFI_GUID ImageTypeId{};
  std::uint8_t ImageIndex = 1;
  std::uint64_t HardwareInstance = 0; // 0: any instance of the type
  std::vector<std::uint8_t> Image;
  std::vector<std::uint8_t> VendorCode;
};

struct Capsule {
  EFI_GUID Guid{};
  std::uint32_t Flags = 0;
  std::uint32_t Size = 0;
  // The payloads of an FMP capsule; none for another capsule.
  std::vector<CapsulePayload> Payloads;

  bool IsFmp() const;
};

// What is wrong with a capsule's bytes, in words ("payload 2: its image (...)
// runs past the capsule's end").
class CapsuleError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Reads the capsule Bytes hold: exactly CapsuleImageSize bytes, at most
// MaximumCapsuleSize. Throws CapsuleError.
Capsule ParseCapsule(std::span<const std::uint8_t> Bytes);

// Whether the platform processes Capsule on the next boot: an FMP capsule,
// or one asking for a configuration table, kept across the reset.
// EFI_SUCCESS; EFI_INVALID_PARAMETER for flags that need
// CAPSULE_FLAGS_PERSIST_ACROSS_RESET without it; EFI_UNSUPPORTED for a
// capsule the platform does not process. Reason says why when not
// EFI_SUCCESS.
struct CapsuleVerdict {
  EFI_STATUS Status = EFI_SUCCESS;
  std::string Reason;
};
CapsuleVerdict JudgeCapsule(const Capsule &Value);

// Reads a capsule file the platform processes (ParseCapsule, JudgeCapsule):
// a regular file of at most MaximumCapsuleSize bytes. Throws CapsuleError
// naming File and what is wrong.
std::vector<std::uint8_t> ReadCapsuleFile(const std::filesystem::path &File);

// An FMP capsule with these payloads (image header version 3, no embedded
// drivers) and Flags.
std::vector<std::uint8_t> BuildFmpCapsule(const std::vector<CapsulePayload> &Payloads,
                                          std::uint32_t Flags = FmpCapsuleFlags);

} // namespace hostdxe
