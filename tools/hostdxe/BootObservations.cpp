// SPDX-License-Identifier: MIT
#include "tools/hostdxe/BootObservations.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "host/run/BootFiles.h"
#include "tools/hostdxe/ConsoleTranscript.h"

namespace hostdxe::tool {

namespace {

// Gathers from a finished run what each boot left on the console, which script keys it read and
// what became of its screenshot, and turns that into report lines and JSON. ObserveBoots builds
// one record per boot from the trace; ObservationLines and ObservationJson only read such a
// record. ObserveBoots already reports the requested file name for a run of one boot, while the
// file itself gets that name through NameScreenshots, so the two must keep applying the same
// one-boot test.
std::filesystem::path FinalScreenshotName(const RunResult &Result,
                                          const std::filesystem::path &Requested,
                                          const std::string &Written) {
  return Result.Boots.size() == 1 ? Requested : std::filesystem::path(Written);
}

} // namespace

std::map<unsigned, BootObservation> ObserveBoots(const RunResult &Result,
                                                 const std::filesystem::path &Screenshot) {
  std::map<unsigned, BootObservation> Observed;
  for (const auto &[Boot, Transcript] : ConsoleTranscripts(Result.Events.Records())) {
    BootObservation &Each = Observed[Boot];
    // Screen and serial lines are not added up: 40 screen lines and 200 serial lines count as 40.
    // Serial output counts only when the screen has none.
    Each.ConsoleLines =
        Transcript.Screen.empty() ? Transcript.Serial.size() : Transcript.Screen.size();
    Each.ConsoleTail = LastConsoleLines(Transcript, ConsoleTailLength);
  }
  for (const TraceRecord &Record : Result.Events.Records()) {
    // Only key records that carry a script_key count. Names are appended in trace order and
    // repeats are kept.
    if (Record.Kind == TraceKind::Console && Record["op"] == "key" &&
        !Record["script_key"].is_null() && Record["key"].is_string()) {
      Observed[Record.Boot].KeysRead.push_back(Record["key"].get<std::string>());
    } else if (Record.Kind == TraceKind::Note && Record["what"] == "screenshot") {
      BootObservation &Each = Observed[Record.Boot];
      if (Record["file"].is_string()) {
        Each.Screenshot =
            FinalScreenshotName(Result, Screenshot, Record["file"].get<std::string>()).string();
        Each.ScreenshotWidth = Record["width"].get<std::uint32_t>();
        Each.ScreenshotHeight = Record["height"].get<std::uint32_t>();
      } else if (Record["problem"].is_string()) {
        Each.ScreenshotProblem = Record["problem"].get<std::string>();
      }
    }
  }
  if (!Screenshot.empty()) {
    // A boot that ended without its watch running (a crash, a time limit)
    // has no picture either.
    for (const BootSummary &Boot : Result.Boots) {
      // Indexing creates the entry, so once a screenshot is requested even a boot that wrote
      // nothing to the console and read no key appears in the result.
      BootObservation &Each = Observed[Boot.Number];
      if (Each.Screenshot.empty() && Each.ScreenshotProblem.empty()) {
        Each.ScreenshotProblem = "the boot ended (" + std::string(BootOutcomeName(Boot.Outcome)) +
                                 ") before a picture could be taken";
      }
    }
  }
  return Observed;
}

void NameScreenshots(const RunResult &Result, const std::filesystem::path &Screenshot) {
  if (Screenshot.empty() || Result.Boots.size() != 1) {
    return;
  }
  std::error_code Error;
  const std::filesystem::path Written = FileOfBoot(Screenshot, Result.Boots.front().Number);
  // A boot may have ended without a picture, so a file that is not there is no error and nothing
  // is renamed. The error_code overloads report failure through Error, which lets the exception
  // below name the requested file.
  if (std::filesystem::exists(Written, Error)) {
    std::filesystem::rename(Written, Screenshot, Error);
    if (Error) {
      throw std::runtime_error(Screenshot.string() + ": cannot be written: " + Error.message());
    }
  }
}

std::vector<std::string> ObservationLines(const BootObservation &Observed) {
  std::vector<std::string> Lines;
  if (!Observed.KeysRead.empty()) {
    std::string Keys = "keys read: ";
    for (std::size_t Index = 0; Index < Observed.KeysRead.size(); ++Index) {
      Keys += (Index == 0 ? "" : ", ") + Observed.KeysRead[Index];
    }
    Lines.push_back(Keys);
  }
  if (!Observed.ConsoleTail.empty()) {
    Lines.push_back("console, last " + std::to_string(Observed.ConsoleTail.size()) + " of " +
                    std::to_string(Observed.ConsoleLines) + " line(s):");
    for (const std::string &Line : Observed.ConsoleTail) {
      Lines.push_back("  | " + Line);
    }
  }
  if (!Observed.Screenshot.empty()) {
    Lines.push_back("screenshot: " + Observed.Screenshot + " (" +
                    std::to_string(Observed.ScreenshotWidth) + "x" +
                    std::to_string(Observed.ScreenshotHeight) + ")");
  } else if (!Observed.ScreenshotProblem.empty()) {
    Lines.push_back("no screenshot: " + Observed.ScreenshotProblem);
  }
  return Lines;
}

nlohmann::json ObservationJson(const BootObservation &Observed) {
  // Null stands for neither a picture nor a problem, so the "screenshot" key is present in every
  // case.
  nlohmann::json Screenshot = nullptr;
  if (!Observed.Screenshot.empty()) {
    Screenshot = {{"file", Observed.Screenshot},
                  {"width", Observed.ScreenshotWidth},
                  {"height", Observed.ScreenshotHeight}};
  } else if (!Observed.ScreenshotProblem.empty()) {
    Screenshot = {{"problem", Observed.ScreenshotProblem}};
  }
  return {{"console", {{"lines", Observed.ConsoleLines}, {"last", Observed.ConsoleTail}}},
          {"keys_read", Observed.KeysRead},
          {"screenshot", Screenshot}};
}

void WriteConsoleFile(const RunResult &Result, const std::filesystem::path &File) {
  std::ofstream Out(File);
  WriteConsoleTranscripts(ConsoleTranscripts(Result.Events.Records()), Out);
  // Flushing pushes buffered text out before the test, so a failed open and a failed write both
  // show up in this one check.
  if (!Out.flush()) {
    throw std::runtime_error(File.string() + ": cannot write the console transcript");
  }
}

} // namespace hostdxe::tool
