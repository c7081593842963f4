// SPDX-License-Identifier: MIT
//
// The platform's capsule processing: the capsule module BootSelect calls
// (protocol EFE61723-F2EE-4B99-8EE7-572E34A3E429, its first function with
// (interface, 0)) once it has deleted the CapsuleUpdateData variables, on
// every boot. On a boot that capsules wait for, each payload of an FMP
// capsule goes to the SetImage of the first firmware management instance, in
// handle order, whose image descriptor has the payload's image type and
// index (and hardware instance, when the payload names one): by then the
// boot flow has put BIOS Guard behind the BIOS Guard instance. Each result is
// a trace `note` "capsule payload" with its status and abort reason.
// Afterwards the capsules are gone, whatever the results (a refused update
// is not tried again on every boot), and when an image was written that asks
// for a reset (IMAGE_ATTRIBUTE_RESET_REQUIRED) the machine resets cold, so
// that the next boot runs the new firmware. Other capsules are the
// firmware's to publish as tables; they are only taken away.
#pragma once

#include <vector>

#include "host/core/Capsule.h"
#include "uefi/Protocol/Platform/PlatformHooks.h"
#include "uefi/SystemTable.h"

namespace hostdxe {
class CapsuleMailbox;
class Trace;
} // namespace hostdxe

namespace hostdxe::platform {

class CapsuleProcessing {
public:
  // Installs the protocol; throws std::runtime_error when that fails.
  CapsuleProcessing(EFI_SYSTEM_TABLE *System, std::vector<Capsule> Waiting, CapsuleMailbox *Mailbox,
                    Trace &Events);
  ~CapsuleProcessing();
  CapsuleProcessing(const CapsuleProcessing &) = delete;
  CapsuleProcessing &operator=(const CapsuleProcessing &) = delete;

private:
  struct ProtocolShim {
    PLATFORM_NOTIFY_HOOK_PROTOCOL Protocol;
    CapsuleProcessing *Owner;
  };
  static EFI_STATUS EFIAPI Notify(PLATFORM_NOTIFY_HOOK_PROTOCOL *This, UINTN Reserved);
  void Process();
  // Gives Payload to its instance; true when it was written and asks for a
  // reset.
  bool Apply(const CapsulePayload &Payload, unsigned Capsule, unsigned Number);

  EFI_SYSTEM_TABLE *System;
  std::vector<Capsule> Capsules;
  CapsuleMailbox *Mailbox;
  Trace &Events;
  bool Done = false;
  ProtocolShim Shim{};
  EFI_HANDLE Handle = nullptr;
};

} // namespace hostdxe::platform
