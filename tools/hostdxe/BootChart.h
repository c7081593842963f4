// SPDX-License-Identifier: MIT
//
// The boot chart: a boot drawn as a timeline in SVG, one row per boot flow
// step in the order the steps ran, so that the step that costs the time is
// seen at a glance. Host time (what the computation cost) and simulated time
// (what stalls and timer waits added) each have a panel with a time axis of
// its own, so that seconds of waiting do not flatten milliseconds of work.
// The host's set-up before the first step (the machine, the store, the
// drivers' entries) is a band of its own above the steps rather than a bar
// on their scale. Runs of steps that take next to no time are folded into
// one row. Marks show images started, variables written, resets and the OS
// hand-off, one colour per kind; the title names the machine and the option
// that booted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/Trace.h"

namespace hostdxe::tool {

struct ChartRow {
  std::string Label; // "32 ConnectEverything", "before the steps", "36-44: 9 quick steps"
  std::uint64_t HostStart = 0, HostNs = 0;
  std::uint64_t SimulatedStart = 0, SimulatedNs = 0;
  unsigned Steps = 1; // rows folded into this one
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
  std::string Ending;         // the boot-end outcome
  std::string Machine;        // as the boot-start record names it
  std::string Booted;         // "Boot0005 \"debian\"", when an option took control
  std::vector<ChartRow> Rows; // the first is the set-up before the steps
  std::vector<ChartMark> Marks;
};

struct ChartOptions {
  // Every step on a row of its own, however short.
  bool EveryStep = false;
};

// The timelines of every boot in the records; rows' host times add up to the
// boot's host total, and their simulated times to its simulated total.
// Device paths are put in words by the firmware's code: the module globals
// must be set up.
std::vector<BootTimeline> BuildTimelines(const std::vector<TraceRecord> &Records);
// Runs of two or more steps each under a small share of both totals, and
// with no image, reset or hand-off in them, become one row; the set-up row
// stays first.
BootTimeline FoldQuickSteps(const BootTimeline &Timeline);
std::string ChartSvg(const BootTimeline &Timeline, const ChartOptions &Options = {});

// Writes one chart per boot: File itself for a single boot, else File with
// "-N" before its extension for boot N. Returns the files written; throws
// std::runtime_error naming a file that cannot be written.
std::vector<std::string> WriteBootCharts(const std::vector<TraceRecord> &Records,
                                         const std::string &File, const ChartOptions &Options = {});

} // namespace hostdxe::tool
