// SPDX-License-Identifier: MIT
//
// How a boot ends without returning into the firmware: ResetSystem, an OS
// loader taking control, or a simulated power cut. The platform code that
// notices one calls EndBoot, which never returns. The boot runner decides what
// that means by installing a handler (a boot in a child process exits there);
// without a handler EndBoot throws BootEnded, which unwinds through the
// firmware frames back to whoever started the boot.
//
// Host code that catches exceptions on the way (an EFIAPI shim that turns
// them into statuses) must let BootEnded pass: catch it first and rethrow.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "uefi/Uefi.h"

namespace hostdxe {

enum class BootEndReason {
  ColdReset,
  WarmReset,
  Shutdown,
  PlatformReset,
  OsHandoff,
  PowerCut,
  Halted, // firmware stopped the processor for good (CpuDeadLoop)
};

std::string_view BootEndReasonName(BootEndReason Reason);

struct BootEnded {
  BootEndReason Reason = BootEndReason::ColdReset;
  EFI_STATUS Status = EFI_SUCCESS; // the ResetStatus, or the hand-off's status
  std::string Detail;              // what a person reading the log needs
};

// A handler must not return; if it does, EndBoot throws the BootEnded.
using BootEndHandler = std::function<void(const BootEnded &)>;

// Installs Handler and returns the previous one.
BootEndHandler SetBootEndHandler(BootEndHandler Handler);

[[noreturn]] void EndBoot(BootEnded End);

} // namespace hostdxe
