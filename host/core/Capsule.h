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
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/core/InputFile.h"
#include "uefi/Capsule.h"
#include "uefi/RuntimeServices.h"
#include "uefi/Status.h"

namespace hostdxe {

// The largest capsule the platform takes (what QueryCapsuleCapabilities
// answers), and how many capsules wait for the next boot at most.
inline constexpr std::uint64_t MaximumCapsuleSize = 64ull << 20;
inline constexpr std::size_t MaximumPendingCapsules = 8;
inline constexpr SizeLimit CapsuleFileLimit{MaximumCapsuleSize, "a capsule"};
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
  // The image of that type whatever its index: the payload of a capsule that
  // names a firmware class instead of being an FMP capsule.
  bool AnyImageIndex = false;
};

// A capsule is an FMP capsule, one asking for a configuration table, or one
// whose GUID names a firmware class of the system resource table (the image
// type of a firmware management instance): everything after its header is
// the image for that instance, as an OS updater wraps a bare firmware image.
struct Capsule {
  EFI_GUID Guid{};
  std::uint32_t Flags = 0;
  std::uint32_t Size = 0;
  // The payloads of an FMP capsule; for any other capsule not asking for a
  // table, one payload of image type Guid and any index: its body.
  std::vector<CapsulePayload> Payloads;

  bool IsFmp() const;
  bool AsksForTable() const;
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
// one asking for a configuration table, or one whose GUID IsFirmwareClass
// says the system resource table lists, kept across the reset.
// EFI_SUCCESS; EFI_INVALID_PARAMETER for flags that need
// CAPSULE_FLAGS_PERSIST_ACROSS_RESET without it; EFI_UNSUPPORTED for a
// capsule the platform does not process. Reason says why when not
// EFI_SUCCESS.
struct CapsuleVerdict {
  EFI_STATUS Status = EFI_SUCCESS;
  std::string Reason;
};
using FirmwareClassTest = std::function<bool(const EFI_GUID &)>;
CapsuleVerdict JudgeCapsule(const Capsule &Value, const FirmwareClassTest &IsFirmwareClass = {});

// Reads a capsule file the platform processes (ParseCapsule, JudgeCapsule):
// a regular file of at most MaximumCapsuleSize bytes. Throws CapsuleError
// naming File and what is wrong.
std::vector<std::uint8_t> ReadCapsuleFile(const std::filesystem::path &File);

// An FMP capsule with these payloads (image header version 3, no embedded
// drivers) and Flags.
std::vector<std::uint8_t> BuildFmpCapsule(const std::vector<CapsulePayload> &Payloads,
                                          std::uint32_t Flags = FmpCapsuleFlags);

// What an OS updater (fwupd) makes of a bare firmware image for the firmware
// class Class: a page of capsule header naming the class, then Image.
std::vector<std::uint8_t> BuildFirmwareClassCapsule(const EFI_GUID &Class,
                                                    std::span<const std::uint8_t> Image,
                                                    std::uint32_t Flags = FmpCapsuleFlags);

} // namespace hostdxe
