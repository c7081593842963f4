// SPDX-License-Identifier: MIT
#include "tools/hostdxe/BootChart.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "host/run/BootFiles.h"
#include "tools/hostdxe/Names.h"

namespace hostdxe::tool {

namespace {

constexpr int LabelWidth = 260;
constexpr int BarWidth = 900;
constexpr int RowHeight = 14;
constexpr int Top = 46;

std::uint64_t Member(const TraceRecord &Record, const char *Key) {
  const nlohmann::json &Value = Record[Key];
  return Value.is_number_unsigned() ? Value.get<std::uint64_t>() : 0;
}

std::string Escape(const std::string &Text) {
  std::string Out;
  for (char Character : Text) {
    switch (Character) {
    case '<':
      Out += "&lt;";
      break;
    case '>':
      Out += "&gt;";
      break;
    case '&':
      Out += "&amp;";
      break;
    case '"':
      Out += "&quot;";
      break;
    default:
      Out += Character;
    }
  }
  return Out;
}

std::string Ms(std::uint64_t Nanoseconds) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.3f ms", static_cast<double>(Nanoseconds) / 1e6);
  return Text;
}

// Closes the open row at the given times.
void CloseRow(BootTimeline &Timeline, std::uint64_t Host, std::uint64_t Simulated) {
  if (Timeline.Rows.empty()) {
    return;
  }
  ChartRow &Row = Timeline.Rows.back();
  Row.HostNs = Host - std::min(Host, Row.HostStart);
  Row.SimulatedNs = Simulated - std::min(Simulated, Row.SimulatedStart);
}

std::optional<ChartMark> MarkOf(const TraceRecord &Record, std::size_t Row) {
  const std::string &Kind = Record.Kind;
  auto Text = [&](const char *Key) {
    return Record[Key].is_string() ? Record[Key].get<std::string>() : std::string();
  };
  if (Kind == TraceKind::ImageStart) {
    return ChartMark{"image", "image started", Member(Record, "host_ns"), Row};
  }
  if (Kind == TraceKind::VariableSet) {
    return ChartMark{"variable", "set " + Text("name"), Member(Record, "host_ns"), Row};
  }
  if (Kind == TraceKind::Reset) {
    return ChartMark{"reset", "reset", Member(Record, "host_ns"), Row};
  }
  if (Kind == TraceKind::OsHandoff) {
    return ChartMark{"handoff", "OS hand-off", Member(Record, "host_ns"), Row};
  }
  return std::nullopt;
}

} // namespace

std::vector<BootTimeline> BuildTimelines(const std::vector<TraceRecord> &Records) {
  std::map<unsigned, BootTimeline> Boots;
  for (const TraceRecord &Record : Records) {
    BootTimeline &Timeline = Boots[Record.Boot];
    Timeline.Boot = Record.Boot;
    const std::uint64_t Host = Member(Record, "host_ns");
    const std::uint64_t Simulated = Member(Record, "sim_ns");
    if (Timeline.Rows.empty()) {
      Timeline.Rows.push_back({"before the steps", 0, 0, 0, 0});
    }
    // The fast path's steps run inside slot 21; each is a row of its own.
    const bool FastStep = Record.Kind == "fast-boot-step";
    if ((Record.Kind == "boot-flow-step" || FastStep) && Record["step"].is_number_unsigned()) {
      CloseRow(Timeline, Host, Simulated);
      const unsigned Step = Record["step"].get<unsigned>();
      Timeline.Rows.push_back(
          {FastStep ? FastStepText(Step) : StepText(Step), Host, 0, Simulated, 0});
    }
    if (std::optional<ChartMark> Mark = MarkOf(Record, Timeline.Rows.size() - 1)) {
      Timeline.Marks.push_back(*Mark);
    }
    Timeline.HostTotal = std::max(Timeline.HostTotal, Host);
    Timeline.SimulatedTotal = std::max(Timeline.SimulatedTotal, Simulated);
    if (Record.Kind == TraceKind::BootEnd && Record["outcome"].is_string()) {
      Timeline.Ending = Record["outcome"].get<std::string>();
    }
  }
  std::vector<BootTimeline> Timelines;
  for (auto &[Boot, Timeline] : Boots) {
    CloseRow(Timeline, Timeline.HostTotal, Timeline.SimulatedTotal);
    Timelines.push_back(std::move(Timeline));
  }
  return Timelines;
}

// Host bars on the upper half of each row, simulated bars on the lower
// half, both scaled to the longer of the two totals, so that their lengths
// compare.
std::string ChartSvg(const BootTimeline &Timeline) {
  const std::uint64_t Scale =
      std::max<std::uint64_t>(1, std::max(Timeline.HostTotal, Timeline.SimulatedTotal));
  auto X = [Scale](std::uint64_t Ns) {
    return LabelWidth + static_cast<double>(Ns) * BarWidth / static_cast<double>(Scale);
  };
  const int Height = Top + static_cast<int>(Timeline.Rows.size()) * RowHeight + 30;
  std::string Svg;
  char Buffer[512];
  std::snprintf(Buffer, sizeof Buffer,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                "font-family=\"monospace\" font-size=\"10\" data-boot=\"%u\" "
                "data-host-ns=\"%llu\" data-sim-ns=\"%llu\">\n",
                LabelWidth + BarWidth + 20, Height, Timeline.Boot,
                static_cast<unsigned long long>(Timeline.HostTotal),
                static_cast<unsigned long long>(Timeline.SimulatedTotal));
  Svg += Buffer;
  Svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  Svg += "<text x=\"4\" y=\"14\" font-size=\"13\">boot " + std::to_string(Timeline.Boot) + ": " +
         Escape(Timeline.Ending.empty() ? "unfinished" : Timeline.Ending) + ", host " +
         Ms(Timeline.HostTotal) + ", simulated " + Ms(Timeline.SimulatedTotal) + "</text>\n";
  Svg += "<text x=\"4\" y=\"30\"><tspan fill=\"#3b6fb6\">&#9632; host time</tspan>  <tspan "
         "fill=\"#e08a1e\">&#9632; simulated time</tspan>  &#9650; image started  | variable "
         "written  &#9670; reset  &#9733; OS hand-off</text>\n";
  for (std::size_t Index = 0; Index < Timeline.Rows.size(); Index++) {
    const ChartRow &Row = Timeline.Rows[Index];
    const int Y = Top + static_cast<int>(Index) * RowHeight;
    if (Index % 2 == 0) {
      std::snprintf(Buffer, sizeof Buffer,
                    "<rect x=\"0\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#f2f2f2\"/>\n", Y,
                    LabelWidth + BarWidth + 20, RowHeight);
      Svg += Buffer;
    }
    std::snprintf(Buffer, sizeof Buffer,
                  "<g class=\"row\" data-label=\"%s\" data-host-ns=\"%llu\" data-sim-ns=\"%llu\">"
                  "<text x=\"4\" y=\"%d\">%s</text>",
                  Escape(Row.Label).c_str(), static_cast<unsigned long long>(Row.HostNs),
                  static_cast<unsigned long long>(Row.SimulatedNs), Y + 10,
                  Escape(Row.Label).c_str());
    Svg += Buffer;
    std::snprintf(Buffer, sizeof Buffer,
                  "<rect class=\"host\" x=\"%.2f\" y=\"%d\" width=\"%.2f\" height=\"6\" "
                  "fill=\"#3b6fb6\"><title>%s host</title></rect>",
                  X(Row.HostStart), Y + 1,
                  std::max(0.5, X(Row.HostStart + Row.HostNs) - X(Row.HostStart)),
                  Ms(Row.HostNs).c_str());
    Svg += Buffer;
    if (Row.SimulatedNs != 0) {
      std::snprintf(Buffer, sizeof Buffer,
                    "<rect class=\"sim\" x=\"%.2f\" y=\"%d\" width=\"%.2f\" height=\"6\" "
                    "fill=\"#e08a1e\"><title>%s simulated</title></rect>",
                    X(Row.SimulatedStart), Y + 7,
                    X(Row.SimulatedStart + Row.SimulatedNs) - X(Row.SimulatedStart),
                    Ms(Row.SimulatedNs).c_str());
      Svg += Buffer;
    }
    Svg += "</g>\n";
  }
  for (const ChartMark &Mark : Timeline.Marks) {
    const int Y = Top + static_cast<int>(Mark.Row) * RowHeight;
    const char *Glyph = Mark.Kind == "image"      ? "&#9650;"
                        : Mark.Kind == "variable" ? "|"
                        : Mark.Kind == "reset"    ? "&#9670;"
                                                  : "&#9733;";
    std::snprintf(Buffer, sizeof Buffer,
                  "<text class=\"mark %s\" x=\"%.2f\" y=\"%d\" fill=\"#b00020\">%s<title>%s at "
                  "%s</title></text>\n",
                  Mark.Kind.c_str(), X(Mark.HostAt) - 3, Y + 11, Glyph, Escape(Mark.Label).c_str(),
                  Ms(Mark.HostAt).c_str());
    Svg += Buffer;
  }
  Svg += "</svg>\n";
  return Svg;
}

std::vector<std::string> WriteBootCharts(const std::vector<TraceRecord> &Records,
                                         const std::string &File) {
  std::vector<BootTimeline> Timelines = BuildTimelines(Records);
  std::vector<std::string> Written;
  const std::filesystem::path Base(File);
  for (const BootTimeline &Timeline : Timelines) {
    std::filesystem::path Target = Base;
    if (Timelines.size() > 1) {
      Target = FileOfBoot(Base, Timeline.Boot);
    }
    std::ofstream Out(Target);
    if (!(Out << ChartSvg(Timeline))) {
      throw std::runtime_error(Target.string() + ": cannot write the chart");
    }
    Written.push_back(Target.string());
  }
  return Written;
}

} // namespace hostdxe::tool
