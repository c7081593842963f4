// SPDX-License-Identifier: MIT
//
// A working copy of a store, for boots that must leave the original as it
// is (a store copied from a machine for a bug report, a read-only copy): the
// variable files are copied into a temporary directory that the boots use and
// that is removed afterwards, and what the boots did to it can be listed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hostdxe::tool {

class ScratchStore {
public:
  // Copies the variable files of Original and the records kept beside
  // them (the timestamps of authenticated variables). Throws std::runtime_error naming
  // the directory when it cannot be read or the copy made.
  explicit ScratchStore(const std::filesystem::path &Original);
  ~ScratchStore();
  ScratchStore(const ScratchStore &) = delete;
  ScratchStore &operator=(const ScratchStore &) = delete;

  const std::filesystem::path &Directory() const { return Copy; }
  // One line per variable the boots created, deleted or rewrote, in name
  // order: "created Boot0008", "deleted Boot0006", "rewrote BootOrder"
  // (variables of a vendor other than the global one carry their GUID).
  std::vector<std::string> Differences() const;

private:
  std::filesystem::path Original;
  std::filesystem::path Copy;
};

} // namespace hostdxe::tool
