// SPDX-License-Identifier: MIT
//
// The pieces of the boot runner that its files share: running one boot's
// body, in this process or in a child, and the record that ends a boot.
#pragma once

#include <optional>
#include <string_view>

#include "host/core/BootEnd.h"
#include "host/run/BootRunner.h"

namespace hostdxe::boot {

std::optional<BootOutcome> OutcomeFromName(std::string_view Name);
BootSummary SummaryOf(unsigned Boot, const BootEnded &End);
// The boot-end record: outcome, status, detail and the clock at the end.
void RecordBootEnd(Trace &Events, const BootSummary &Summary, const VirtualClock &Clock);

// The body of one boot, in whichever process runs it. It returns when the
// BDS entry returns (or there is none); every other end of the boot leaves
// it through EndBoot.
BootSummary RunBootBody(const RunnerOptions &Options, unsigned Boot, VirtualClock &Clock,
                        Trace &Events);

// Publishes the firmware volume the drivers are dispatched from (its handle
// and the layout records that make it trusted); before the first driver.
void PublishDriverVolume(BootContext &Context, Platform &Host);

// One boot in a forked child; its records are appended to Events and the
// clock moves on to where the child's ended.
BootSummary RunBootInChild(const RunnerOptions &Options, unsigned Boot, VirtualClock &Clock,
                           Trace &Events);

} // namespace hostdxe::boot
