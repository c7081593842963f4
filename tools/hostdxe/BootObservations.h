// SPDX-License-Identifier: MIT
//
// What hostdxe boot keeps of each boot besides the firmware's story: what
// the programs wrote to the console (the last lines in the report, all of
// it with --console FILE), the keys of the --keys script each boot read,
// and the picture of the screen at the end of the boot (--screenshot).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/run/BootRunner.h"

namespace hostdxe::tool {

struct BootObservation {
  std::size_t ConsoleLines = 0;
  std::vector<std::string> ConsoleTail; // the last lines, at most ConsoleTailLength
  std::vector<std::string> KeysRead;    // keys of the key script, by name
  std::string Screenshot;               // the picture's file, "" when none
  std::uint32_t ScreenshotWidth = 0;
  std::uint32_t ScreenshotHeight = 0;
  std::string ScreenshotProblem; // why there is no picture
};

inline constexpr std::size_t ConsoleTailLength = 3;

// Per boot of the run. Screenshot is the file --screenshot named (empty
// without it): a run of one boot keeps its picture under that name, a run
// of several names them per boot (host/run/BootFiles.h).
std::map<unsigned, BootObservation> ObserveBoots(const RunResult &Result,
                                                 const std::filesystem::path &Screenshot);
// Gives the picture of a run of one boot the name the user asked for.
void NameScreenshots(const RunResult &Result, const std::filesystem::path &Screenshot);
// The report's lines for one boot (without their indentation).
std::vector<std::string> ObservationLines(const BootObservation &Observed);
// The --json members: "console": {"lines", "last"}, "keys_read", "screenshot".
nlohmann::json ObservationJson(const BootObservation &Observed);

// Writes every boot's console transcript to File; throws
// std::runtime_error naming File when it cannot be written.
void WriteConsoleFile(const RunResult &Result, const std::filesystem::path &File);

} // namespace hostdxe::tool
