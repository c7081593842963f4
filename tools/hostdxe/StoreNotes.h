// SPDX-License-Identifier: MIT
//
// What the trace says about the store, for the boot report: files that were
// not loaded, what a full store left out (one summary, however many), and
// the firmware's writes the store refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/Trace.h"

namespace hostdxe::tool {

struct StoreNotes {
  // Files that were not loaded, once each: the file's name and why.
  std::vector<std::pair<std::string, std::string>> Problems;
  struct LeftOutSummary {
    std::uint64_t Count = 0;
    std::string Reason;
    std::vector<std::string> Files; // the first few, in the order they were left out
  };
  std::optional<LeftOutSummary> LeftOut;
  // Variables the firmware could not write, once each: the name and why.
  std::vector<std::pair<std::string, std::string>> RefusedWrites;
};

StoreNotes ReadStoreNotes(const Trace &Events);
// "store: ..." lines, in the order above.
std::vector<std::string> StoreNoteLines(const StoreNotes &Notes);
// store_problems, store_left_out (null when nothing was), store_writes_refused.
void AddStoreNotesJson(const StoreNotes &Notes, nlohmann::json &Report);

} // namespace hostdxe::tool
