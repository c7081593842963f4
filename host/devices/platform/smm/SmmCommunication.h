// SPDX-License-Identifier: MIT
//
// EFI_SMM_COMMUNICATION_PROTOCOL: a message (header GUID, message length,
// data) goes to the handler registered for its GUID, which may rewrite the
// data in place within the message length it was given. A message whose
// length does not fit the buffer the caller names is refused before any
// handler sees it; a GUID without a handler answers EFI_NOT_FOUND.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>

#include "uefi/BootServices.h"
#include "uefi/Protocol/Smm.h"
#include "uefi/Status.h"

namespace hostdxe::platform {

class SmmCommunication {
public:
  // Message is the data after the header; the handler may change it.
  using Handler = std::function<EFI_STATUS(std::span<std::uint8_t> Message)>;

  // Installs the protocol on a new handle; throws std::runtime_error when
  // the install fails.
  explicit SmmCommunication(EFI_BOOT_SERVICES *BootServices);
  ~SmmCommunication();
  SmmCommunication(const SmmCommunication &) = delete;
  SmmCommunication &operator=(const SmmCommunication &) = delete;

  void Register(const EFI_GUID &HeaderGuid, Handler Handle);
  EFI_SMM_COMMUNICATION_PROTOCOL *Protocol() { return &Shim.Protocol; }

private:
  struct GuidLess {
    bool operator()(const EFI_GUID &Left, const EFI_GUID &Right) const;
  };
  struct ProtocolShim {
    EFI_SMM_COMMUNICATION_PROTOCOL Protocol;
    SmmCommunication *Owner;
  };
  static EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer,
                                       UINTN *CommSize);

  EFI_BOOT_SERVICES *Bs;
  std::map<EFI_GUID, Handler, GuidLess> Handlers;
  ProtocolShim Shim{};
  EFI_HANDLE ProtocolHandle = nullptr;
};

} // namespace hostdxe::platform
