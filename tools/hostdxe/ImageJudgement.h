// SPDX-License-Identifier: MIT
//
// The image verifier's verdict on an image in memory, as ImageVerify gives
// it at boot (its verification handler, with the databases as variables and
// the OpenSSL crypto service), and why: hostdxe verify prints it, hostdxe
// dbx-check asks it of every boot option's loader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imageverify/ImageVerifyState.h"
#include "tools/hostdxe/VerdictReason.h"
#include "uefi/Uefi.h"

namespace hostdxe::tool {

struct ExecutionEntry {
  std::uint32_t Action = 0;
  std::optional<EFI_GUID> SignatureType;
};

struct ImageJudgement {
  EFI_STATUS Status = EFI_ACCESS_DENIED;
  bool Allowed = false;
  VerdictReason Reason;
  std::vector<ExecutionEntry> Entries; // the image execution information added
  std::optional<std::pair<std::uint32_t, std::uint32_t>> Authority; // db offset, size
};

struct JudgementSettings {
  std::uint8_t SecureBoot = 1;
  std::uint8_t AuditMode = 0;
  std::uint8_t Origin = IMAGE_ORIGIN_FIXED;
  // Whether the reason is asked for (it hashes the image again).
  bool Explain = true;
};

// Name is the image's path as text, carried by a file-path node of its
// records. Image must stay valid during the call. The firmware's module
// globals are as before afterwards.
ImageJudgement JudgeImage(std::span<const std::uint8_t> Image, const std::string &Name,
                          const DatabaseContents &Databases, const JudgementSettings &Settings);

// The image's SHA-256 Authenticode digest as the verifier computes it, in
// lower-case hexadecimal; empty when the verifier would not hash it.
std::string AuthenticodeSha256(std::span<const std::uint8_t> Image);
// The same within a verifier environment the caller has made current (its
// module globals and crypto service); nothing when the verifier would not
// hash the image.
std::optional<std::string> AuthenticodeSha256InEnvironment(std::span<const std::uint8_t> Image);

} // namespace hostdxe::tool
