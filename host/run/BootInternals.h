// SPDX-License-Identifier: MIT
//
// The pieces of the boot runner that its files share: running one boot's
// body, in this process or in a child, and the record that ends a boot.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "host/core/BootEnd.h"
#include "host/core/CapsuleMailbox.h"
#include "host/run/BootRunner.h"

namespace hostdxe::boot {

std::optional<BootOutcome> OutcomeFromName(std::string_view Name);
BootSummary SummaryOf(unsigned Boot, const BootEnded &End);
// The boot-end record: outcome, status, detail and the clock at the end.
void RecordBootEnd(Trace &Events, const BootSummary &Summary, const VirtualClock &Clock);

// The body of one boot, in whichever process runs it. It returns when the
// BDS entry returns (or there is none); every other end of the boot leaves
// it through EndBoot. Medium, when given, holds the store's non-volatile
// variables instead of the options' directory or memory; Capsules, when
// given, keeps and drops the capsules waiting for the next boot instead of
// the boot writing them itself.
BootSummary RunBootBody(const RunnerOptions &Options, unsigned Boot, VirtualClock &Clock,
                        Trace &Events, std::unique_ptr<NonVolatileMedium> Medium = nullptr,
                        CapsuleChanges *Capsules = nullptr);

// Publishes a firmware volume drivers are dispatched from: its handle, and
// for the trusted volume the layout records that make it trusted; before the
// first driver of the volume.
enum class VolumeTrust { Trusted, Untrusted };
void PublishDriverVolume(BootContext &Context, Platform &Host, const EFI_GUID &VolumeGuid,
                         VolumeTrust Trust);

// Loads and starts a driver as a DXE core dispatching the volume would.
EFI_STATUS StartDriverFromVolume(BootContext &Context, BootMachine &Machine,
                                 const DriverModule &Module, const EFI_GUID &VolumeGuid);

// One boot in a forked child; its records are appended to Events and the
// clock moves on to where the child's ended.
BootSummary RunBootInChild(const RunnerOptions &Options, unsigned Boot, VirtualClock &Clock,
                           Trace &Events);

} // namespace hostdxe::boot
