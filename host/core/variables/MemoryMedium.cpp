// SPDX-License-Identifier: MIT
#include "host/core/variables/MemoryMedium.h"

#include <stdexcept>

#include "host/core/variables/VariableFile.h"

namespace hostdxe {

// Implements the non-volatile medium over a map from file name to content that callers share
// through a shared_ptr, so the records outlive a medium for as long as someone else holds the
// memory. Variables, marks and authentication records live in that one map and are told apart by
// key prefix alone. Loading hands the store each entry with a reader that checks the size before
// it copies.
MemoryMedium::MemoryMedium(std::shared_ptr<NvramMemory> Files) : Memory(std::move(Files)) {
  if (!Memory) {
    throw std::invalid_argument("variable store: no memory to keep the variables in");
  }
}

namespace {

std::string RecordKey(const std::string &FileName) {
  return std::string(AuthenticationRecordFolder) + "/" + FileName;
}

MediumLoader::ContentReader ReaderOf(const std::vector<std::uint8_t> &Content) {
  // Captures the content by reference, so the reader must be used before that entry of the map is
  // removed or the map goes away.
  return [&Content](std::uint64_t MaxData, std::vector<std::uint8_t> &Read) {
    std::string Reason = CheckVariableFileSize(Content.size(), MaxData);
    if (Reason.empty()) {
      Read = Content;
    }
    return Reason;
  };
}

} // namespace

void MemoryMedium::LoadAuthenticationRecords(MediumLoader &Into) {
  const std::string Prefix = RecordKey("");
  // The map is sorted, so the keys that share the prefix sit together and the walk can stop at the
  // first one without it.
  for (auto Each = Memory->Files.lower_bound(Prefix);
       Each != Memory->Files.end() && Each->first.starts_with(Prefix); ++Each) {
    Into.Record(Each->first.substr(Prefix.size()), ReaderOf(Each->second));
  }
}

bool MemoryMedium::WriteAuthenticationRecord(const std::string &FileName,
                                             std::span<const std::uint8_t> Content) {
  return Write(RecordKey(FileName), Content);
}

bool MemoryMedium::RemoveAuthenticationRecord(const std::string &FileName) {
  return Remove(RecordKey(FileName));
}

void MemoryMedium::Load(MediumLoader &Into) {
  // The map is in file-name order, as a directory's records are handed over.
  for (const auto &File : Memory->Files) {
    const std::vector<std::uint8_t> &Content = File.second;
    // Authentication records are passed over here too, because their folder name starts with
    // MarkPrefix.
    if (File.first.starts_with(MarkPrefix)) {
      continue;
    }
    Into.Record(File.first, ReaderOf(Content));
  }
}

bool MemoryMedium::Write(const std::string &FileName, std::span<const std::uint8_t> Content) {
  Memory->Files[FileName].assign(Content.begin(), Content.end());
  return true;
}

bool MemoryMedium::Remove(const std::string &FileName) {
  Memory->Files.erase(FileName);
  return true;
}

bool MemoryMedium::HasMark(std::string_view Name) const {
  return Memory->Files.contains(std::string(MarkPrefix) + std::string(Name));
}

bool MemoryMedium::SetMark(std::string_view Name) {
  // Only the key counts to HasMark; the content is four zero attribute bytes with no data.
  return Write(std::string(MarkPrefix) + std::string(Name), VariableFileContent(0, {}));
}

} // namespace hostdxe
