// SPDX-License-Identifier: MIT
//
// The BIOS Guard update handler behind SMM communication (header GUID
// 98643255-49B4-4C9F-9338-E48DFBB41B81). Function 1 stores a chunk of at
// most 64 KiB at its offset in the staged image; function 0 validates the
// whole image: the chunks stored must equal the image the caller names,
// size for size, and the image must carry the update signature. The
// verdict goes into the message's ReturnStatus (EFI_SUCCESS or
// EFI_SECURITY_VIOLATION); a malformed message gets EFI_INVALID_PARAMETER.
#pragma once

#include <cstdint>
#include <vector>

#include "host/devices/platform/smm/SmmCommunication.h"

namespace hostdxe::spi {

struct BiosGuardHandlerCall {
  std::uint64_t Function;
  std::uint64_t Offset;
  std::uint64_t ChunkSize;
};

class BiosGuardUpdateHandler {
public:
  static constexpr std::uint64_t MaximumImage = 64ull << 20;

  // Registers with Smm, which must outlive the handler.
  explicit BiosGuardUpdateHandler(platform::SmmCommunication &Smm);

  const std::vector<BiosGuardHandlerCall> &Calls() const { return Log; }

private:
  EFI_STATUS Handle(std::span<std::uint8_t> Message);
  std::uint64_t Validate(std::uint64_t Address, std::uint64_t Size);

  std::vector<std::uint8_t> Staged;
  std::vector<BiosGuardHandlerCall> Log;
};

} // namespace hostdxe::spi
