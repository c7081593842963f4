// SPDX-License-Identifier: MIT
//
// What one boot did with the boot options, told from its trace: the
// BootOrder and BootNext it found, each option the launch step tried and how
// that ended, and each option the firmware created, renamed, rewrote or
// deleted, with the likely reason. Everything comes from the platform's own
// records (the boot variables at the start, variable reads, writes and
// deletes, image loads with their statuses, Security2 verdicts, network
// requests, the hand-off), so it says what the drivers really did.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/Trace.h"

namespace hostdxe::tool {

struct OptionAttempt {
  std::string Option; // "Boot0005"
  std::string Description;
  std::string Outcome;            // "took control", "not found on any device", ...
  std::string Reason;             // for a refusal: why; for a return: the status
  std::vector<std::string> Paths; // what was loaded, as text
};

struct OptionChange {
  std::string Option;
  // "created", "renamed", "rewritten", "deleted", "changed", or "kept" (a
  // lower-case Boot#### beside the upper-case one, which the firmware leaves)
  std::string Change;
  std::string Description;
  std::string OldPath, NewPath;
  std::string Why;
};

struct BootStory {
  unsigned Boot = 0;
  std::optional<std::string> BootOrder; // "Boot0001, Boot0005" as found
  std::optional<std::string> BootNext;
  std::vector<OptionAttempt> Tried;
  std::vector<OptionChange> Changes;
};

// One story per boot in the records, in boot order. Device paths are
// converted by the firmware's code: the module globals must be set up.
std::vector<BootStory> TellBoots(const std::vector<TraceRecord> &Records);

std::vector<std::string> StoryLines(const BootStory &Story);
nlohmann::json StoryJson(const BootStory &Story);

} // namespace hostdxe::tool
