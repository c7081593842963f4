// SPDX-License-Identifier: MIT
#include "tools/hostdxe/StoreNotes.h"

#include <algorithm>
#include <filesystem>

namespace hostdxe::tool {

namespace {

// Gathers the store's notes from a trace into a StoreNotes and renders them for the boot report,
// as text lines or as JSON. ReadStoreNotes sorts the notes by their "what" member and drops
// repeats, so both renderers can print what they are given. A note whose key member has the wrong
// type is passed over, while a reason that is not a string becomes an empty one.
std::string TextOf(const TraceRecord &Note, const char *Member) {
  return Note[Member].is_string() ? Note[Member].get<std::string>() : std::string();
}

// A linear search on the first half of the pairs. It keeps the lists in order of first appearance,
// which a map would not.
template <typename Pairs> bool Holds(const Pairs &List, const std::string &First) {
  return std::any_of(List.begin(), List.end(),
                     [&](const auto &Each) { return Each.first == First; });
}

} // namespace

StoreNotes ReadStoreNotes(const Trace &Events) {
  StoreNotes Notes;
  for (const TraceRecord &Note : Events.Find(TraceKind::Note)) {
    const std::string What = TextOf(Note, "what");
    if (What == "store-problem" && Note["file"].is_string()) {
      // Only the last part of the path is kept, and it is also the key for repeats: "store/A.bin"
      // and "other/A.bin" both become "A.bin" and are listed once, with the first reason.
      std::string File = std::filesystem::path(TextOf(Note, "file")).filename().string();
      if (!Holds(Notes.Problems, File)) {
        Notes.Problems.emplace_back(File, TextOf(Note, "reason"));
      }
    } else if (What == "store-left-out" && Note["count"].is_number_unsigned() && !Notes.LeftOut) {
      // Every boot of a run leaves out the same files; the first says it.
      StoreNotes::LeftOutSummary Summary{
          Note["count"].get<std::uint64_t>(), TextOf(Note, "reason"), {}};
      // The list of names is optional: without an array the summary still carries its count and
      // reason. Entries that are not strings are skipped.
      if (Note["files"].is_array()) {
        for (const auto &File : Note["files"]) {
          if (File.is_string()) {
            Summary.Files.push_back(File.get<std::string>());
          }
        }
      }
      Notes.LeftOut = std::move(Summary);
    } else if (What == "store-write-refused" && Note["name"].is_string()) {
      std::string Name = TextOf(Note, "name");
      if (!Holds(Notes.RefusedWrites, Name)) {
        Notes.RefusedWrites.emplace_back(Name, TextOf(Note, "reason"));
      }
    }
  }
  return Notes;
}

std::vector<std::string> StoreNoteLines(const StoreNotes &Notes) {
  std::vector<std::string> Lines;
  // Files of one reason (the volatile variables of a live copy) share a line.
  std::vector<std::pair<std::string, std::string>> Grouped;
  // Groups by equal reason, in order of first appearance. Problems (A, r1), (B, r2), (C, r1) give
  // two lines, "A, C: r1" and then "B: r2".
  for (const auto &Problem : Notes.Problems) {
    auto Same = std::find_if(Grouped.begin(), Grouped.end(),
                             [&](const auto &Line) { return Line.second == Problem.second; });
    if (Same == Grouped.end()) {
      Grouped.push_back(Problem);
    } else {
      Same->first += ", " + Problem.first;
    }
  }
  for (const auto &[Files, Reason] : Grouped) {
    Lines.push_back("store: " + Files + ": " + Reason);
  }
  if (Notes.LeftOut) {
    std::string Line =
        "store: " + std::to_string(Notes.LeftOut->Count) +
        " variable(s) left out, their files kept as they are: " + Notes.LeftOut->Reason;
    std::string Named;
    for (const std::string &File : Notes.LeftOut->Files) {
      Named += (Named.empty() ? "" : ", ") + File;
    }
    if (!Named.empty()) {
      // The smaller of the two numbers is subtracted, so the unsigned result cannot wrap. A count
      // of 10 with 3 names gives " and 7 more"; a count of 2 with 3 names gives 0 and no such
      // ending.
      std::uint64_t Others =
          Notes.LeftOut->Count -
          std::min<std::uint64_t>(Notes.LeftOut->Count, Notes.LeftOut->Files.size());
      Line += " (" + Named + (Others > 0 ? " and " + std::to_string(Others) + " more" : "") + ")";
    }
    Lines.push_back(std::move(Line));
  }
  for (const auto &[Name, Reason] : Notes.RefusedWrites) {
    Lines.push_back("store: " + Name + " could not be written: " + Reason);
  }
  return Lines;
}

// Unlike the text lines, the JSON keeps one entry per file and does not group by reason. The lists
// start as explicit arrays, so an empty one is written as [] and not as null.
void AddStoreNotesJson(const StoreNotes &Notes, nlohmann::json &Report) {
  nlohmann::json Problems = nlohmann::json::array();
  for (const auto &[File, Reason] : Notes.Problems) {
    Problems.push_back({{"file", File}, {"reason", Reason}});
  }
  nlohmann::json Refused = nlohmann::json::array();
  for (const auto &[Name, Reason] : Notes.RefusedWrites) {
    Refused.push_back({{"name", Name}, {"reason", Reason}});
  }
  Report["store_problems"] = std::move(Problems);
  Report["store_left_out"] = Notes.LeftOut ? nlohmann::json{{"count", Notes.LeftOut->Count},
                                                            {"reason", Notes.LeftOut->Reason},
                                                            {"files", Notes.LeftOut->Files}}
                                           : nlohmann::json(nullptr);
  Report["store_writes_refused"] = std::move(Refused);
}

} // namespace hostdxe::tool
