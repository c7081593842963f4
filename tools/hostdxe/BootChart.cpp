// SPDX-License-Identifier: MIT
//
// The boot chart's timelines: rows and marks from the trace records, and
// the folding of quick steps. BootChartSvg.cpp draws them.
#include "tools/hostdxe/BootChart.h"

#include <algorithm>
#include <map>

#include "tools/hostdxe/BootStory.h"
#include "tools/hostdxe/Names.h"
#include "tools/hostdxe/TraceLines.h"

namespace hostdxe::tool {

namespace {

// A step under this share of the step span's host time and of the boot's
// simulated time is quick: a run of them is folded into one row.
constexpr double QuickShare = 0.005;

// Gives 0 for a value that is not an unsigned JSON number. A number built from a signed C++ int
// counts as signed in nlohmann::json, so it reads as 0 too.
std::uint64_t Member(const TraceRecord &Record, const char *Key) {
  const nlohmann::json &Value = Record[Key];
  return Value.is_number_unsigned() ? Value.get<std::uint64_t>() : 0;
}

// Closes the open row at the given times.
void CloseRow(BootTimeline &Timeline, std::uint64_t Host, std::uint64_t Simulated) {
  if (Timeline.Rows.empty()) {
    return;
  }
  // Taking the smaller of the two times off keeps the unsigned difference from wrapping: a row
  // closed before its own start gets length 0.
  ChartRow &Row = Timeline.Rows.back();
  Row.HostNs = Host - std::min(Host, Row.HostStart);
  Row.SimulatedNs = Simulated - std::min(Simulated, Row.SimulatedStart);
}

// Gives no mark for kinds the chart does not show. Row is the row open when the record came.
std::optional<ChartMark> MarkOf(const TraceRecord &Record, std::size_t Row) {
  const std::string &Kind = Record.Kind;
  const std::uint64_t At = Member(Record, "host_ns");
  if (Kind == TraceKind::ImageStart) {
    // The file name from the device path is preferred, then the record's own name; with neither,
    // the label is just "image started".
    const std::string What = Record["path"].is_string()
                                 ? FileOfPathText(HexPathText(TextMember(Record, "path")))
                                 : TextMember(Record, "name");
    return ChartMark{"image", "image started" + (What.empty() ? "" : ": " + What), At, Row};
  }
  if (Kind == TraceKind::VariableSet) {
    return ChartMark{"variable", "set " + TextMember(Record, "name"), At, Row};
  }
  if (Kind == TraceKind::Reset) {
    return ChartMark{"reset", "reset", At, Row};
  }
  if (Kind == TraceKind::OsHandoff) {
    return ChartMark{"handoff", "OS hand-off", At, Row};
  }
  return std::nullopt;
}

// "Boot0005 \"debian\"": the option whose loader took control in the boot.
std::string BootedOption(const BootStory &Story) {
  for (const OptionAttempt &Attempt : Story.Tried) {
    if (Attempt.TookControl) {
      return Attempt.Option + " \"" + Attempt.Description + "\"";
    }
  }
  return "";
}

// Variable writes do not count, so steps that only set variables can still be folded.
bool HoldsMilestone(const BootTimeline &Timeline, std::size_t Row) {
  return std::any_of(Timeline.Marks.begin(), Timeline.Marks.end(), [&](const ChartMark &Mark) {
    return Mark.Row == Row && Mark.Kind != "variable";
  });
}

// "36 Name" -> "36"; a fast step "fast 3 Name" -> "fast 3".
std::string StepNumber(const std::string &Label) {
  // Searched from the end because a fast step's number has a space before it too. A label without
  // a space is returned whole.
  const std::size_t Space = Label.rfind(' ');
  return Space == std::string::npos ? Label : Label.substr(0, Space);
}

} // namespace

std::vector<BootTimeline> BuildTimelines(const std::vector<TraceRecord> &Records) {
  std::map<unsigned, BootTimeline> Boots;
  for (const TraceRecord &Record : Records) {
    BootTimeline &Timeline = Boots[Record.Boot];
    Timeline.Boot = Record.Boot;
    const std::uint64_t Host = Member(Record, "host_ns");
    const std::uint64_t Simulated = Member(Record, "sim_ns");
    // The set-up row starts at time 0 and not at the first record, so that the rows' times add up
    // to the totals. It also means Rows is never empty below, where its size less one is used as
    // an index.
    if (Timeline.Rows.empty()) {
      Timeline.Rows.push_back({"before the steps", 0, 0, 0, 0});
    }
    if (Record.Kind == TraceKind::BootStart && Record["machine"].is_string()) {
      Timeline.Machine = TextMember(Record, "machine");
    }
    // The fast path's steps run inside slot 21; each is a row of its own.
    const bool FastStep = Record.Kind == "fast-boot-step";
    if ((Record.Kind == "boot-flow-step" || FastStep) && Record["step"].is_number_unsigned()) {
      // The open row ends exactly where the new one starts, leaving no gap between them.
      CloseRow(Timeline, Host, Simulated);
      const unsigned Step = Record["step"].get<unsigned>();
      Timeline.Rows.push_back(
          {FastStep ? FastStepText(Step) : StepText(Step), Host, 0, Simulated, 0});
    }
    // Done after a new row is pushed, so a mark belongs to the step that was running when its
    // record was made.
    if (std::optional<ChartMark> Mark = MarkOf(Record, Timeline.Rows.size() - 1)) {
      Timeline.Marks.push_back(*Mark);
    }
    Timeline.HostTotal = std::max(Timeline.HostTotal, Host);
    Timeline.SimulatedTotal = std::max(Timeline.SimulatedTotal, Simulated);
    if (Record.Kind == TraceKind::BootEnd && Record["outcome"].is_string()) {
      Timeline.Ending = TextMember(Record, "outcome");
    }
  }
  std::vector<BootStory> Stories = TellBoots(Records);
  std::vector<BootTimeline> Timelines;
  for (auto &[Boot, Timeline] : Boots) {
    // The last row has no following step to close it, so it runs to the latest times seen in the
    // boot.
    CloseRow(Timeline, Timeline.HostTotal, Timeline.SimulatedTotal);
    for (const BootStory &Story : Stories) {
      if (Story.Boot == Boot) {
        Timeline.Booted = BootedOption(Story);
      }
    }
    Timelines.push_back(std::move(Timeline));
  }
  return Timelines;
}

BootTimeline FoldQuickSteps(const BootTimeline &Timeline) {
  BootTimeline Folded = Timeline;
  Folded.Rows.clear();
  Folded.Marks.clear();
  if (Timeline.Rows.empty()) {
    return Folded;
  }
  // Set-up is left out of the host span, since a long one would make every step look quick. With
  // only the set-up row there are no steps, and 0 will do.
  const std::uint64_t StepsStart = Timeline.Rows.size() > 1 ? Timeline.Rows[1].HostStart : 0;
  const double HostSpan =
      static_cast<double>(Timeline.HostTotal - std::min(Timeline.HostTotal, StepsStart));
  const double SimSpan = static_cast<double>(Timeline.SimulatedTotal);
  auto Quick = [&](std::size_t Index) {
    const ChartRow &Row = Timeline.Rows[Index];
    // Simulated time is compared with <= because a boot without stalls has a span of 0, and 0 < 0
    // would keep its steps from folding. With a host span of 1,000,000 ns the limit is 5,000 ns: a
    // 4,000 ns step is quick, a 6,000 ns one is not.
    return Index != 0 && static_cast<double>(Row.HostNs) < QuickShare * HostSpan &&
           static_cast<double>(Row.SimulatedNs) <= QuickShare * SimSpan &&
           !HoldsMilestone(Timeline, Index);
  };
  // Where each row of the timeline went.
  std::vector<std::size_t> Into(Timeline.Rows.size());
  for (std::size_t Index = 0; Index < Timeline.Rows.size();) {
    // End is one past the run. A row that is not quick, or a quick one with no quick neighbour
    // after it, stays a run of one and is copied unchanged.
    std::size_t End = Index + 1;
    while (Quick(Index) && End < Timeline.Rows.size() && Quick(End)) {
      ++End;
    }
    ChartRow Row = Timeline.Rows[Index];
    if (End - Index > 1) {
      const ChartRow &Last = Timeline.Rows[End - 1];
      Row.Label = StepNumber(Row.Label) + " to " + StepNumber(Last.Label) + ": " +
                  std::to_string(End - Index) + " quick steps";
      // From the first step's start to the last one's end: a run starting at 100 whose last step
      // starts at 130 and takes 5 lasts 35.
      Row.HostNs = Last.HostStart + Last.HostNs - Row.HostStart;
      Row.SimulatedNs = Last.SimulatedStart + Last.SimulatedNs - Row.SimulatedStart;
      Row.Steps = static_cast<unsigned>(End - Index);
    }
    for (std::size_t Each = Index; Each < End; ++Each) {
      // The size before the push is the index the folded row is about to get. If rows 1 to 3 of
      // five fold, Into is 0, 1, 1, 1, 2.
      Into[Each] = Folded.Rows.size();
    }
    Folded.Rows.push_back(Row);
    Index = End;
  }
  for (ChartMark Mark : Timeline.Marks) {
    // Marks still hold row numbers of the unfolded timeline; in that example a mark on row 4 moves
    // to row 2.
    Mark.Row = Into[Mark.Row];
    Folded.Marks.push_back(std::move(Mark));
  }
  return Folded;
}

} // namespace hostdxe::tool
