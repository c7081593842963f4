// SPDX-License-Identifier: MIT
#include "host/devices/spi/BiosGuardUpdateHandler.h"

#include <cstring>

#include "uefi/Protocol/Platform/FirmwareUpdate.h"

namespace hostdxe::spi {

namespace {
// Collects an update image chunk by chunk and then checks it against the caller's full copy.
// Handle copies the request out of the message, logs it, stores or validates, and writes it back
// with the verdict. Staged carries the image between calls, so all chunks have to be in before
// validation, which empties it whatever the outcome.
constexpr EFI_GUID HandlerGuid = BIOS_GUARD_UPDATE_HANDLER_GUID;
constexpr char Signature[8] = {'_', 'Q', 'O', 'R', 'P', 'F', 'A', 'T'};
// The message after the SMM header: Function, ReturnStatus, DataAddress,
// Offset, ChunkSize, reserved.
struct Body {
  std::uint64_t Function;
  std::uint64_t ReturnStatus;
  std::uint64_t DataAddress;
  std::uint64_t Offset;
  std::uint64_t ChunkSize;
  std::uint64_t Reserved;
};
static_assert(sizeof(Body) == BIOS_GUARD_MESSAGE_LENGTH);
} // namespace

BiosGuardUpdateHandler::BiosGuardUpdateHandler(platform::SmmCommunication &Smm) {
  Smm.Register(HandlerGuid, [this](std::span<std::uint8_t> Message) { return Handle(Message); });
}

EFI_STATUS BiosGuardUpdateHandler::Handle(std::span<std::uint8_t> Message) {
  if (Message.size() < sizeof(Body)) {
    return EFI_INVALID_PARAMETER;
  }
  Body Request{};
  std::memcpy(&Request, Message.data(), sizeof(Request));
  // Logged before the function and its values are checked, so Calls lists refused requests too.
  Log.push_back({Request.Function, Request.Offset, Request.ChunkSize});
  std::uint64_t Verdict = EFI_INVALID_PARAMETER;
  if (Request.Function == BIOS_GUARD_FUNCTION_STORE_CHUNK) {
    // ChunkSize is bounded first, which keeps the subtraction from wrapping. A 64 KiB chunk may
    // start no later than 64 MiB less 64 KiB.
    if (Request.DataAddress != 0 && Request.ChunkSize <= BIOS_GUARD_MAX_CHUNK_SIZE &&
        Request.Offset <= MaximumImage - Request.ChunkSize) {
      // Chunks may come in any order; a gap reads as zero until it is filled.
      if (Staged.size() < Request.Offset + Request.ChunkSize) {
        Staged.resize(Request.Offset + Request.ChunkSize);
      }
      std::memcpy(Staged.data() + Request.Offset,
                  reinterpret_cast<const void *>(Request.DataAddress), Request.ChunkSize);
      Verdict = EFI_SUCCESS;
    }
  } else if (Request.Function == BIOS_GUARD_FUNCTION_VALIDATE) {
    Verdict = Validate(Request.DataAddress, Request.Offset);
    Staged.clear();
  }
  Request.ReturnStatus = Verdict;
  std::memcpy(Message.data(), &Request, sizeof(Request));
  return EFI_SUCCESS;
}

std::uint64_t BiosGuardUpdateHandler::Validate(std::uint64_t Address, std::uint64_t Size) {
  // The minimum of 16 covers the signature at bytes 8 to 15.
  if (Address == 0 || Size != Staged.size() || Size < 16) {
    return EFI_SECURITY_VIOLATION;
  }
  const auto *Image = reinterpret_cast<const std::uint8_t *>(Address);
  if (std::memcmp(Image, Staged.data(), Size) != 0 ||
      std::memcmp(Image + 8, Signature, sizeof(Signature)) != 0) {
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_SUCCESS;
}

} // namespace hostdxe::spi
