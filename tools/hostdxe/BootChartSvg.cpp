// SPDX-License-Identifier: MIT
//
// The boot chart drawn: a title naming the machine and the option that
// booted, a legend, the set-up band, then a row per step with its host bar
// in the host panel and its simulated bar in the simulated panel, each panel
// on its own time axis with ticks above and below the rows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "tools/hostdxe/BootChart.h"

namespace hostdxe::tool {

namespace {

// Horizontal positions all follow from these numbers. The host panel starts at 10 + 270 = 280.
// With a simulated panel it is 1400 - 20 - 270 - 48 - 330 = 732 wide, so the simulated panel runs
// from 1060 to 1390, the right margin. Without one the host panel is 1110 wide.
constexpr int Width = 1400;
constexpr int Margin = 10;
constexpr int LabelWidth = 270;
constexpr int PanelGap = 48;
constexpr int SimulatedPanelWidth = 330;
constexpr int RowHeight = 15;
constexpr int AxisTop = 96;  // the upper axis line
constexpr int BandTop = 104; // the set-up band
// The band ends at 104 + 28 = 132, which leaves 8 pixels before RowsTop. Keep that order when
// changing either number, since the rows are placed from RowsTop and not from the band.
constexpr int BandHeight = 28;
constexpr int RowsTop = 140;
// A duration is written inside a bar at least this wide.
constexpr double LabelledBar = 56;

constexpr const char *HostColour = "#3b6fb6";
constexpr const char *SimulatedColour = "#e08a1e";

struct MarkStyle {
  const char *Kind;
  const char *Glyph;
  const char *Colour;
  const char *Legend;
};

// One colour per kind of mark, the legend's and the chart's.
constexpr MarkStyle MarkStyles[] = {
    {"image", "&#9650;", "#1b7f3b", "image started"},
    {"variable", "|", "#7b3294", "variable written"},
    {"reset", "&#9670;", "#d7301f", "reset"},
    {"handoff", "&#9733;", "#111111", "OS hand-off"},
};

// A kind missing from the table is drawn in the style at index 1, so reordering MarkStyles changes
// that fallback.
const MarkStyle &StyleOf(const std::string &Kind) {
  for (const MarkStyle &Style : MarkStyles) {
    if (Kind == Style.Kind) {
      return Style;
    }
  }
  return MarkStyles[1];
}

// Makes text fit for both element content and attribute values. The attributes written here are in
// double quotes, so a single quote can pass unchanged.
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

// A duration as a person reads it: three figures, in ms or s.
std::string Duration(double Nanoseconds) {
  if (Nanoseconds == 0) {
    return "0";
  }
  char Text[32];
  const double Ms = Nanoseconds / 1e6;
  // The format is chosen before rounding, from the largest range down: 12345 ms gives "12.3 s",
  // 1234 ms gives "1.23 s" and 45.67 ms gives "45.7 ms". A value just under a limit keeps its
  // range's decimals, so 99.96 ms reads "100.0 ms".
  if (Ms >= 10000) {
    std::snprintf(Text, sizeof Text, "%.1f s", Ms / 1000);
  } else if (Ms >= 1000) {
    std::snprintf(Text, sizeof Text, "%.2f s", Ms / 1000);
  } else if (Ms >= 100) {
    std::snprintf(Text, sizeof Text, "%.0f ms", Ms);
  } else if (Ms >= 10) {
    std::snprintf(Text, sizeof Text, "%.1f ms", Ms);
  } else {
    std::snprintf(Text, sizeof Text, "%.2f ms", Ms);
  }
  return Text;
}

// Exact, for the tooltips.
std::string Exact(std::uint64_t Nanoseconds) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.3f ms", static_cast<double>(Nanoseconds) / 1e6);
  return Text;
}

// A tick's label: as many decimals as the spacing needs, in ms or s.
std::string TickLabel(double Nanoseconds, double Step) {
  if (Nanoseconds == 0) {
    return "0";
  }
  // The spacing picks the unit, not the tick's own value, so the nonzero labels of one axis share
  // a unit. With ticks 500 ms apart the third one after zero reads "1500 ms".
  const bool Seconds = Step >= 1e9;
  const double Unit = Seconds ? 1e9 : 1e6;
  // A step of 0.2 ms has -log10 = 0.699, rounded up to 1 decimal; 0.05 ms gives 1.301 and so 2;
  // 500 ms goes negative and is held at 0. The 1e-9 keeps a power of ten such as 0.1 from gaining
  // a decimal through floating-point error.
  const int Decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(Step / Unit) - 1e-9)));
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.*f %s", Decimals, Nanoseconds / Unit, Seconds ? "s" : "ms");
  return Text;
}

// A tick spacing of 1, 2 or 5 times a power of ten giving at most about
// Count ticks over Span.
double TickStep(double Span, int Count) {
  // The floor of 1 keeps log10 finite for an empty span. Count must be above zero.
  const double Raw = std::max(Span, 1.0) / Count;
  const double Power = std::pow(10.0, std::floor(std::log10(Raw)));
  // The first factor that reaches Raw wins. A span of 3.4 s with Count 10 gives Raw 3.4e8 and
  // Power 1e8; 1 and 2 fall short, so the spacing is 5e8, or 500 ms.
  for (double Factor : {1.0, 2.0, 5.0, 10.0}) {
    if (Factor * Power >= Raw) {
      return Factor * Power;
    }
  }
  return 10 * Power;
}

// One panel: where its time span lies on the page.
struct Panel {
  double Left = 0, Width = 0;
  double From = 0, To = 1; // nanoseconds
  // Linear and not clamped: a time outside From..To lands outside the panel. The floor of 1 ns on
  // the span avoids a division by zero.
  double X(double Ns) const { return Left + (Ns - From) * Width / std::max(1.0, To - From); }
};

// Builds the SVG text by appending to one string. The constructor fixes the panels and the page
// height, and the drawing methods then rely on them. Row 0 of the timeline is treated as the
// set-up and the rows after it as steps.
class ChartWriter {
public:
  explicit ChartWriter(const BootTimeline &Line) : Timeline(Line) {
    // The host panel begins where the first step does, so a long set-up does not squeeze the step
    // bars. With no steps it begins at the host total.
    StepsStart = Timeline.Rows.size() > 1 ? Timeline.Rows[1].HostStart : Timeline.HostTotal;
    SetupNs = Timeline.Rows.empty() ? 0 : Timeline.Rows[0].HostNs;
    const bool Simulated = Timeline.SimulatedTotal != 0;
    const double HostWidth =
        Width - 2 * Margin - LabelWidth - (Simulated ? PanelGap + SimulatedPanelWidth : 0);
    // The end is kept at least 1 ns past the start, even when no host time follows the set-up.
    Host = {Margin + LabelWidth + 0.0, HostWidth, static_cast<double>(StepsStart),
            static_cast<double>(std::max(Timeline.HostTotal, StepsStart + 1))};
    // Sim stays empty when no simulated time passed, and the other methods test it before drawing
    // in that panel.
    if (Simulated) {
      Sim = Panel{Host.Left + HostWidth + PanelGap, SimulatedPanelWidth, 0.0,
                  static_cast<double>(Timeline.SimulatedTotal)};
    }
    // Row 0 sits in the band and takes no row height. The last 40 pixels hold the lower axis and
    // its labels: 11 rows give 140 + 150 + 40 = 330, with that axis at 294 and its labels at 309.
    Height = RowsTop + static_cast<int>(Timeline.Rows.size() - 1) * RowHeight + 40;
  }

  // Call it once per writer, since Svg is appended to and not cleared. SVG paints in document
  // order: the upper axes come first so their grid lines lie beneath the rows, and the marks come
  // after the rows so that bars do not hide them.
  std::string Draw() {
    Printf("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
           "font-family=\"DejaVu Sans Mono, monospace\" font-size=\"11\" data-boot=\"%u\" "
           "data-host-ns=\"%llu\" data-sim-ns=\"%llu\">\n",
           Width, Height, Timeline.Boot, static_cast<unsigned long long>(Timeline.HostTotal),
           static_cast<unsigned long long>(Timeline.SimulatedTotal));
    Svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    Header();
    Axis(Host, AxisTop, "host time from step 0", true);
    if (Sim) {
      Axis(*Sim, AxisTop, "simulated time (stalls, timer waits)", true);
    }
    for (std::size_t Index = 0; Index < Timeline.Rows.size(); ++Index) {
      Row(Index);
    }
    for (const ChartMark &Mark : Timeline.Marks) {
      DrawMark(Mark);
    }
    const int Bottom = RowsTop + static_cast<int>(Timeline.Rows.size() - 1) * RowHeight + 4;
    Axis(Host, Bottom, "", false);
    if (Sim) {
      Axis(*Sim, Bottom, "", false);
    }
    Svg += "</svg>\n";
    return Svg;
  }

private:
  // The values go through C variable arguments, so strings must be passed as c_str(). A temporary
  // string is fine there, as it lives until the call ends.
  template <typename... Arguments> void Printf(const char *Format, Arguments... Values) {
    char Buffer[1024];
    std::snprintf(Buffer, sizeof Buffer, Format, Values...);
    Svg += Buffer;
  }

  void Header() {
    std::string Title = "boot " + std::to_string(Timeline.Boot);
    if (!Timeline.Machine.empty()) {
      Title += " of " + Timeline.Machine;
    }
    Title += ": " + (Timeline.Ending.empty() ? std::string("unfinished") : Timeline.Ending);
    if (!Timeline.Booted.empty()) {
      Title += ", booted " + Timeline.Booted;
    }
    Printf("<text x=\"%d\" y=\"20\" font-size=\"15\" font-weight=\"bold\">%s</text>\n", Margin,
           Escape(Title).c_str());
    // The subtraction is unsigned; taking the smaller value first yields 0 instead of wrapping
    // when the steps start after the host total.
    const std::uint64_t StepsNs = Timeline.HostTotal - std::min(Timeline.HostTotal, StepsStart);
    unsigned Steps = 0;
    for (std::size_t Index = 1; Index < Timeline.Rows.size(); ++Index) {
      // A row can stand for several steps, so the counts are summed instead of counting rows.
      Steps += Timeline.Rows[Index].Steps;
    }
    std::string Totals = "host " + Duration(static_cast<double>(Timeline.HostTotal)) + ": " +
                         Duration(static_cast<double>(SetupNs)) + " of set-up, then " +
                         Duration(static_cast<double>(StepsNs)) + " in " + std::to_string(Steps) +
                         " step(s); simulated " +
                         Duration(static_cast<double>(Timeline.SimulatedTotal));
    if (!Sim) {
      Totals += " (no stalls or timer waits)";
    }
    Printf("<text x=\"%d\" y=\"38\" font-size=\"12\">%s</text>\n", Margin, Escape(Totals).c_str());
    // The legend: the bars, then each kind of mark in its colour.
    int X = Margin;
    // Draws at X and moves X on by an estimated 7 pixels per character. "host time a step took"
    // has 21 characters, so X goes from 10 to 10 + 16 + 147 + 18 = 191.
    auto Swatch = [&](const char *Colour, const char *Words) {
      Printf("<rect x=\"%d\" y=\"49\" width=\"12\" height=\"8\" fill=\"%s\"/>"
             "<text x=\"%d\" y=\"57\">%s</text>\n",
             X, Colour, X + 16, Words);
      X += 16 + static_cast<int>(std::string(Words).size()) * 7 + 18;
    };
    Swatch(HostColour, "host time a step took");
    Swatch(SimulatedColour, "simulated time it added");
    for (const MarkStyle &Style : MarkStyles) {
      // The glyph is written without Escape because most are character references, whose ampersand
      // must survive.
      Printf("<text x=\"%d\" y=\"57\" fill=\"%s\">%s</text><text x=\"%d\" y=\"57\">%s</text>\n", X,
             Style.Colour, Style.Glyph, X + 14, Style.Legend);
      X += 14 + static_cast<int>(std::string(Style.Legend).size()) * 7 + 18;
    }
  }

  void Axis(const Panel &On, int Y, const std::string &Title, bool Above) {
    const double Span = On.To - On.From;
    // Allows about one tick per 70 pixels: 10 for a host panel of 732 pixels, 4 for the simulated
    // one.
    const double Step = TickStep(Span, static_cast<int>(On.Width / 70));
    Svg += "<g class=\"axis\">";
    if (!Title.empty()) {
      Printf("<text x=\"%.1f\" y=\"%d\" font-size=\"12\" font-weight=\"bold\">%s</text>", On.Left,
             Y - 22, Escape(Title).c_str());
    }
    Printf("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#444\"/>", On.Left, Y,
           On.Left + On.Width, Y);
    // At counts from the panel's start, so the host axis reads 0 at the first step although
    // On.From is later. The extra nanosecond keeps a tick at the very end from being lost to
    // summed rounding errors.
    for (double At = 0; At <= Span + 1; At += Step) {
      const double X = On.X(On.From + At);
      Printf("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#444\"/>", X,
             Above ? Y - 4 : Y, X, Above ? Y : Y + 4);
      // The labels at the panel's ends stay inside it.
      const char *Anchor = X < On.Left + 20              ? "start"
                           : X > On.Left + On.Width - 20 ? "end"
                                                         : "middle";
      Printf("<text x=\"%.1f\" y=\"%d\" text-anchor=\"%s\" font-size=\"10\">%s</text>", X,
             Above ? Y - 7 : Y + 15, Anchor, TickLabel(At, Step).c_str());
      // Only the upper axis draws the grid lines, so they are not drawn twice. The shaded rows,
      // painted later, cover them.
      if (Above) {
        const int Bottom = RowsTop + static_cast<int>(Timeline.Rows.size() - 1) * RowHeight;
        Printf("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#ddd\"/>", X, RowsTop, X,
               Bottom);
      }
    }
    Svg += "</g>\n";
  }

  // The row's top: the set-up band, or its place among the steps.
  int RowTop(std::size_t Index) const {
    // Step rows count from index 1, so row 3 starts at 140 + 2 * 15 = 170.
    return Index == 0 ? BandTop : RowsTop + static_cast<int>(Index - 1) * RowHeight;
  }

  void Bar(const char *Class, const char *Colour, double X0, double X1, int Y, int BarHeight,
           std::uint64_t Ns, const char *What, const Panel &On) {
    // A step too short to see still gets a sliver to hover over; its tooltip carries the exact
    // time.
    const double BarWidth = std::max(0.8, X1 - X0);
    Printf("<rect class=\"%s\" x=\"%.2f\" y=\"%d\" width=\"%.2f\" height=\"%d\" fill=\"%s\">"
           "<title>%s %s</title></rect>",
           Class, X0, Y, BarWidth, BarHeight, Colour, Exact(Ns).c_str(), What);
    const std::string Words = Duration(static_cast<double>(Ns));
    const double WordsWidth = static_cast<double>(Words.size()) * 6.2 + 4;
    // The duration goes inside a wide bar, otherwise to its right if the bar covers 2% of the
    // panel (14.6 of 732 pixels) and the words end before the panel does. Failing both, only the
    // tooltip tells it. WordsWidth is an estimate of 6.2 pixels per character.
    if (BarWidth >= LabelledBar) {
      Printf("<text x=\"%.2f\" y=\"%d\" fill=\"white\" font-size=\"10\">%s</text>", X0 + 3,
             Y + BarHeight - 1, Words.c_str());
    } else if (BarWidth >= 0.02 * On.Width && X0 + BarWidth + WordsWidth < On.Left + On.Width) {
      Printf("<text x=\"%.2f\" y=\"%d\" fill=\"#333\" font-size=\"10\">%s</text>",
             X0 + BarWidth + 3, Y + BarHeight - 1, Words.c_str());
    }
  }

  void Row(std::size_t Index) {
    const ChartRow &Row = Timeline.Rows[Index];
    const int Y = RowTop(Index);
    const bool Setup = Index == 0;
    // The data attributes carry plain nanosecond counts, free of the rounding in the visible text.
    Printf("<g class=\"row%s\" data-label=\"%s\" data-host-ns=\"%llu\" data-sim-ns=\"%llu\" "
           "data-steps=\"%u\">",
           Setup ? " setup" : "", Escape(Row.Label).c_str(),
           static_cast<unsigned long long>(Row.HostNs),
           static_cast<unsigned long long>(Row.SimulatedNs), Row.Steps);
    if (Setup) {
      // Not on the steps' scale: the band is the set-up's own.
      // Not on the steps' scale: the band is the set-up's own, its words on
      // its upper half and its marks on the lower.
      Printf("<rect x=\"0\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#e8e8e8\"/>"
             "<text x=\"%d\" y=\"%d\">%s</text>"
             "<text x=\"%.1f\" y=\"%d\" fill=\"#333\" font-size=\"10\">%s of host set-up "
             "before step 0 (the machine, the store, the drivers' entries), drawn to a scale of "
             "its own</text>",
             BandTop, Width, BandHeight, Margin, Y + 17, Escape(Row.Label).c_str(), Host.Left,
             Y + 11, Duration(static_cast<double>(Row.HostNs)).c_str());
    } else {
      if (Index % 2 == 1) {
        Printf("<rect x=\"0\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#f4f4f4\"/>", Y, Width,
               RowHeight);
      }
      // Grey italics set apart a row that stands for more than one step.
      Printf("<text x=\"%d\" y=\"%d\"%s>%s</text>", Margin, Y + 11,
             Row.Steps > 1 ? " fill=\"#777\" font-style=\"italic\"" : "",
             Escape(Row.Label).c_str());
      Bar("host", HostColour, Host.X(static_cast<double>(Row.HostStart)),
          Host.X(static_cast<double>(Row.HostStart + Row.HostNs)), Y + 2, RowHeight - 4, Row.HostNs,
          "host", Host);
    }
    if (Sim && Row.SimulatedNs != 0) {
      // Simulated time in the set-up uses the simulated panel's scale, unlike the band's marks.
      // Its bar sits 14 pixels down to clear the words, and comes out 11 pixels high as in the
      // other rows.
      Bar("sim", SimulatedColour, Sim->X(static_cast<double>(Row.SimulatedStart)),
          Sim->X(static_cast<double>(Row.SimulatedStart + Row.SimulatedNs)), Setup ? Y + 14 : Y + 2,
          (Setup ? BandHeight - 17 : RowHeight - 4), Row.SimulatedNs, "simulated", *Sim);
    }
    Svg += "</g>\n";
  }

  // Mark.Row must index the rows of this same timeline, because it chooses both the height and the
  // time scale.
  void DrawMark(const ChartMark &Mark) {
    const MarkStyle &Style = StyleOf(Mark.Kind);
    const int Y = RowTop(Mark.Row) + (Mark.Row == 0 ? BandHeight - 3 : 12);
    // Marks of the set-up lie on its band's own scale.
    const double X = Mark.Row == 0 ? Host.Left + static_cast<double>(Mark.HostAt) * Host.Width /
                                                     std::max<double>(1, SetupNs)
                                   : Host.X(static_cast<double>(Mark.HostAt));
    Printf("<text class=\"mark %s\" x=\"%.2f\" y=\"%d\" fill=\"%s\" text-anchor=\"middle\">%s"
           "<title>%s at %s</title></text>\n",
           Mark.Kind.c_str(), X, Y, Style.Colour, Style.Glyph, Escape(Mark.Label).c_str(),
           Exact(Mark.HostAt).c_str());
  }

  // Held by reference, so the timeline must outlive the writer.
  const BootTimeline &Timeline;
  std::uint64_t StepsStart = 0, SetupNs = 0;
  Panel Host;
  std::optional<Panel> Sim;
  int Height = 0;
  std::string Svg;
};

} // namespace

std::string ChartSvg(const BootTimeline &Timeline, const ChartOptions &Options) {
  // Shown is a named copy because the writer keeps a reference to it while drawing.
  const BootTimeline Shown = Options.EveryStep ? Timeline : FoldQuickSteps(Timeline);
  return ChartWriter(Shown).Draw();
}

std::vector<std::string> WriteBootCharts(const std::vector<TraceRecord> &Records,
                                         const std::string &File, const ChartOptions &Options) {
  std::vector<BootTimeline> Timelines = BuildTimelines(Records);
  std::vector<std::string> Written;
  const std::filesystem::path Base(File);
  for (const BootTimeline &Timeline : Timelines) {
    std::filesystem::path Target = Base;
    // Several boots get their number before the extension, so chart.svg becomes chart-1.svg for
    // boot 1; a single boot keeps the name as given. Without timelines nothing is written and the
    // result is empty.
    if (Timelines.size() > 1) {
      Target = Base.parent_path() / (Base.stem().string() + "-" + std::to_string(Timeline.Boot) +
                                     Base.extension().string());
    }
    std::ofstream Out(Target);
    // A failed open also makes the insertion fail, so one test covers both. Charts written for
    // earlier boots stay on disk when this throws.
    if (!(Out << ChartSvg(Timeline, Options))) {
      throw std::runtime_error(Target.string() + ": cannot write the chart");
    }
    Written.push_back(Target.string());
  }
  return Written;
}

} // namespace hostdxe::tool
