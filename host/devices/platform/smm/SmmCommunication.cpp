// SPDX-License-Identifier: MIT
#include "host/devices/platform/smm/SmmCommunication.h"

#include <cstring>
#include <stdexcept>

namespace hostdxe::platform {

namespace {
// Routes a message to a handler chosen by the GUID at its front. Register fills the map;
// Communicate, the static entry the protocol exposes, gets back to its object through the shim,
// checks the lengths, looks up the GUID and hands the handler a view of the caller's own buffer,
// so a reply needs no copying back. A handler has to be registered before its first message
// arrives.
constexpr EFI_GUID SmmCommunicationGuid = EFI_SMM_COMMUNICATION_PROTOCOL_GUID;
constexpr UINTN HeaderSize = OFFSET_OF(EFI_SMM_COMMUNICATE_HEADER, Data);
} // namespace

bool SmmCommunication::GuidLess::operator()(const EFI_GUID &Left, const EFI_GUID &Right) const {
  return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) < 0;
}

SmmCommunication::SmmCommunication(EFI_BOOT_SERVICES *BootServices) : Bs(BootServices) {
  Shim.Protocol = {Communicate};
  Shim.Owner = this;
  if (EFI_ERROR(Bs->InstallProtocolInterface(&ProtocolHandle,
                                             const_cast<EFI_GUID *>(&SmmCommunicationGuid),
                                             EFI_NATIVE_INTERFACE, &Shim.Protocol))) {
    throw std::runtime_error("SMM communication: the protocol could not be installed");
  }
}

SmmCommunication::~SmmCommunication() {
  Bs->UninstallProtocolInterface(ProtocolHandle, const_cast<EFI_GUID *>(&SmmCommunicationGuid),
                                 &Shim.Protocol);
}

void SmmCommunication::Register(const EFI_GUID &HeaderGuid, Handler Handle) {
  // Registering a GUID again replaces its earlier handler.
  Handlers[HeaderGuid] = std::move(Handle);
}

EFI_STATUS EFIAPI SmmCommunication::Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL *This,
                                                VOID *CommBuffer, UINTN *CommSize) {
  if (This == nullptr || CommBuffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The cast holds because Protocol is the first member of the shim.
  SmmCommunication *Smm = reinterpret_cast<const ProtocolShim *>(This)->Owner;
  auto *Header = static_cast<EFI_SMM_COMMUNICATE_HEADER *>(CommBuffer);
  UINTN MessageLength = 0;
  std::memcpy(&MessageLength, &Header->MessageLength, sizeof(MessageLength));
  // With a size given, the message must lie inside it; the size is then
  // what the header and the message take.
  if (CommSize != nullptr) {
    // The first test keeps the subtraction from wrapping, and subtracting instead of adding keeps
    // a huge MessageLength from wrapping a sum. With a 24-byte header and a size of 72, a message
    // of 48 bytes passes and one of 49 is refused.
    if (*CommSize < HeaderSize || MessageLength > *CommSize - HeaderSize) {
      return EFI_BAD_BUFFER_SIZE;
    }
  }
  EFI_GUID Guid{};
  std::memcpy(&Guid, &Header->HeaderGuid, sizeof(Guid));
  auto Found = Smm->Handlers.find(Guid);
  if (Found == Smm->Handlers.end()) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_DEVICE_ERROR;
  // A C++ exception must not unwind through the EFI interface into the caller, so it becomes a
  // status.
  try {
    Status = Found->second({static_cast<std::uint8_t *>(CommBuffer) + HeaderSize, MessageLength});
  } catch (...) {
    Status = EFI_DEVICE_ERROR;
  }
  if (CommSize != nullptr) {
    *CommSize = HeaderSize + MessageLength;
  }
  return Status;
}

} // namespace hostdxe::platform
