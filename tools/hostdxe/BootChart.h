// SPDX-License-Identifier: MIT
//
// The boot chart: a boot drawn as a timeline in SVG, one row per boot flow
// step in the order the steps ran, with a bar for the host time the step took
// and one for the simulated time (stalls, timer waits) it added, and marks
// for images started, variables written, resets and the OS hand-off, so that
// the step that costs the time is seen at a glance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/Trace.h"

namespace hostdxe::tool {

struct ChartRow {
  std::string Label; // "32 ConnectEverything", or "before the steps"
  std::uint64_t HostStart = 0, HostNs = 0;
  std::uint64_t SimulatedStart = 0, SimulatedNs = 0;
};

struct ChartMark {
  std::string Kind; // "image", "variable", "reset", "handoff"
  std::string Label;
  std::uint64_t HostAt = 0;
  std::size_t Row = 0;
};

struct BootTimeline {
  unsigned Boot = 0;
  std::uint64_t HostTotal = 0, SimulatedTotal = 0;
  std::string Ending; // the boot-end outcome
  std::vector<ChartRow> Rows;
  std::vector<ChartMark> Marks;
};

// The timelines of every boot in the records; rows' host times add up to the
// boot's host total, and their simulated times to its simulated total.
std::vector<BootTimeline> BuildTimelines(const std::vector<TraceRecord> &Records);
std::string ChartSvg(const BootTimeline &Timeline);

// Writes one chart per boot: File itself for a single boot, else File with
// "-N" before its extension for boot N. Returns the files written; throws
// std::runtime_error naming a file that cannot be written.
std::vector<std::string> WriteBootCharts(const std::vector<TraceRecord> &Records,
                                         const std::string &File);

} // namespace hostdxe::tool
