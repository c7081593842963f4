// SPDX-License-Identifier: MIT
//
// hostdxe trace FILE [--steps] [--vars] [--images] [--protocols] [--grep RE]
//                    [--boot N] [--chart FILE.svg [--every-step]]
//
// Reads a trace written by `hostdxe boot --trace FILE` ("-" for standard
// input) and prints one readable line per record: boot, host time and
// simulated time since the boot started, and what happened, with names for
// steps, GUIDs and statuses and device paths as text. The class flags keep
// only their records (several may be given); --grep keeps the lines that
// match an extended regular expression. --chart draws the boot chart instead
// (one SVG per boot: FILE.svg for a single boot, FILE-N.svg for each boot
// of a longer run).
//
// Exit codes: 0 printed; 1 no record is selected, or a chart cannot be
// written; 2 a bad command line (a --boot the trace does not hold among
// them); 3 the file cannot be read, holds no record, or holds a line that is
// not a trace record (the message names the line).
#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "common/ModuleGlobals.h"
#include "host/core/Platform.h"
#include "host/core/Trace.h"
#include "tools/hostdxe/BootChart.h"
#include "tools/hostdxe/Commands.h"
#include "tools/hostdxe/TraceLines.h"

namespace hostdxe::tool {

namespace {

struct TraceOptions {
  std::string File;
  bool Steps = false;
  bool Variables = false;
  bool Images = false;
  bool Protocols = false;
  std::string Grep;
  unsigned Boot = 0;
  std::string Chart;
  bool EveryStep = false;
};

std::vector<TraceRecord> ReadTrace(std::istream &In, const std::string &Name) {
  std::vector<TraceRecord> Records;
  std::string Line;
  for (unsigned Number = 1; std::getline(In, Line); Number++) {
    if (Line.empty()) {
      continue;
    }
    try {
      Records.push_back(Trace::FromJsonLine(Line));
    } catch (const std::invalid_argument &Error) {
      std::cerr << "hostdxe trace: " << Name << ":" << Number << ": not a trace record\n";
      ExitWith(ExitBadInput);
    }
  }
  return Records;
}

// A --boot that the trace does not hold is a mistake of the command line.
void RequireBoot(const std::vector<TraceRecord> &Records, unsigned Boot, const std::string &Name) {
  unsigned Last = 0;
  bool Found = false;
  for (const TraceRecord &Record : Records) {
    Last = std::max(Last, Record.Boot);
    Found = Found || Record.Boot == Boot;
  }
  if (!Found) {
    std::cerr << "hostdxe trace: --boot " << Boot << ": " << Name << " holds "
              << (Last == 1 ? std::string("boot 1 only") : "boots 1 to " + std::to_string(Last))
              << '\n';
    ExitWith(ExitUsage);
  }
}

void RunTrace(const TraceOptions &Options) {
  std::vector<TraceRecord> Records;
  if (Options.File == "-") {
    Records = ReadTrace(std::cin, "<stdin>");
  } else {
    std::vector<std::uint8_t> Bytes;
    try {
      Bytes = ReadInputFile(Options.File, TraceFileLimit);
    } catch (const InputFileError &Error) {
      FailInput("trace", Error);
    }
    std::istringstream In(std::string(Bytes.begin(), Bytes.end()));
    Records = ReadTrace(In, Options.File);
  }
  const std::string Name = Options.File == "-" ? "<stdin>" : Options.File;
  if (Records.empty()) {
    std::cerr << "hostdxe trace: " << Name
              << ": holds no trace records (hostdxe boot --trace FILE writes them)\n";
    ExitWith(ExitBadInput);
  }
  if (Options.Boot != 0) {
    RequireBoot(Records, Options.Boot, Name);
  }
  // Paths and variables are converted by the firmware's own code, which
  // takes its pool from a host platform's boot services.
  Platform Host;
  InitializeModuleGlobals(nullptr, Host.SystemTable());
  if (!Options.Chart.empty()) {
    // With --boot, that boot's chart alone, into the file named.
    if (Options.Boot != 0) {
      std::erase_if(Records,
                    [&](const TraceRecord &Record) { return Record.Boot != Options.Boot; });
    }
    try {
      for (const std::string &Written :
           WriteBootCharts(Records, Options.Chart, ChartOptions{Options.EveryStep})) {
        std::cout << "wrote " << Written << '\n';
      }
    } catch (const std::runtime_error &Failure) {
      std::cerr << "hostdxe trace: " << Failure.what() << '\n';
      ExitWith(ExitFailure);
    }
    return;
  }
  TraceFilter Filter;
  Filter.Steps = Options.Steps;
  Filter.Variables = Options.Variables;
  Filter.Images = Options.Images;
  Filter.Protocols = Options.Protocols;
  if (Options.Boot != 0) {
    Filter.Boot = Options.Boot;
  }
  if (!Options.Grep.empty()) {
    try {
      Filter.Grep.emplace(Options.Grep, std::regex::extended);
    } catch (const std::regex_error &) {
      std::cerr << "hostdxe trace: --grep " << Options.Grep << ": not a regular expression\n";
      ExitWith(ExitUsage);
    }
  }
  TraceLines Lines;
  bool Printed = false;
  for (const TraceRecord &Record : Records) {
    std::string Line = Lines.Line(Record);
    if (Filter.Selects(Record, Line)) {
      std::cout << Line << '\n';
      Printed = true;
    }
  }
  // As grep does: nothing selected is an answer of no, said on stderr.
  if (!Printed) {
    std::cerr << "hostdxe trace: " << Name << ": no record is selected by the filters given\n";
    ExitWith(ExitFailure);
  }
}

} // namespace

void AddTraceCommand(CLI::App &App) {
  auto Options = std::make_shared<TraceOptions>();
  CLI::App *Command = App.add_subcommand("trace", "Print a boot trace readably, or chart it");
  Command->add_option("FILE", Options->File, "trace from hostdxe boot --trace (- for stdin)")
      ->required();
  Command->add_flag("--steps", Options->Steps, "boot flow steps, boot starts and ends");
  Command->add_flag("--vars", Options->Variables, "variable reads, writes and deletes");
  Command->add_flag("--images", Options->Images, "image loads, starts, verdicts, hand-offs");
  Command->add_flag("--protocols", Options->Protocols, "protocol installs and uninstalls");
  Command->add_option("--grep", Options->Grep, "only lines matching this extended regex");
  Command->add_option("--boot", Options->Boot, "only this boot (counting from 1)");
  Command->add_option("--chart", Options->Chart,
                      "draw the boot chart into this SVG file instead (FILE-N.svg per boot "
                      "when there are several)");
  Command->add_flag("--every-step", Options->EveryStep,
                    "with --chart: a row for every step, the quick ones too (they are folded "
                    "into one row by default)");
  Command->footer("Exit codes: 0 printed, 1 nothing selected or a chart not written, 2 usage "
                  "error, 3 unreadable or empty trace.");
  Command->callback([Options] { RunTrace(*Options); });
}

} // namespace hostdxe::tool
