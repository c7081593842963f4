// SPDX-License-Identifier: MIT
//
// The legacy option-ROM launches of the compatibility BIOS: every PCI device
// whose option ROM holds a legacy (code type 0) image is offered to the
// platform's option-ROM launch policy, which decides whether the image runs;
// once every ROM has been offered the policy is told that the launches are
// over. Each decision is recorded in the trace.
#pragma once

#include <cstdint>
#include <span>

#include "uefi/Uefi.h"

namespace hostdxe::legacy {

// Whether the expansion ROM bytes hold a legacy image. The walk follows the
// images' PCI data structures and never reads past Rom.
bool HasLegacyImage(std::span<const std::uint8_t> Rom);

// Offers each legacy ROM to the launch policy installed on LegacyBiosHandle
// (every ROM runs when there is none).
void LaunchLegacyOptionRoms(EFI_BOOT_SERVICES *Bs, EFI_HANDLE LegacyBiosHandle);

} // namespace hostdxe::legacy
