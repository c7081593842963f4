// SPDX-License-Identifier: MIT
//
// What a boot did to each stored Boot####, told from its writes and
// deletes: created, renamed, rewritten, (de)activated or deleted, with the
// likely reason and the boot flow step that did it. A number deleted and
// written again in one boot is two changes: the old option deleted, a new
// one created under the number it freed.
//
// A reason is judged from what the boot kept and saw, each deleted option
// once against indexes built once (so a boot of thousands of deletions
// costs no more than their count): a malformed option; a duplicate of an
// option kept (the same loader on the same partition); a loader that moved
// to a new option of the same description; a short-form option whose
// partition is present but not its file; a partition or device that is gone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/hostdxe/BootStory.h"
#include "tools/hostdxe/LaunchAttempts.h"

namespace hostdxe::tool {

class OptionHistory {
public:
  explicit OptionHistory(StoredOptions Found);

  // An option the machine's own variables put in the store before the
  // firmware ran: part of what the boot found.
  void Preset(const std::string &Name, const std::vector<std::uint8_t> &Data);
  void Set(const std::string &Name, std::vector<std::uint8_t> Data, std::optional<unsigned> Step);
  void Delete(const std::string &Name, std::optional<unsigned> Step);
  // A partition the boot found: the hard-drive node at the end of a device
  // path installed.
  void PartitionFound(const std::vector<std::uint8_t> &HardDriveNode);

  // The options as they stand now.
  const StoredOptions &Now() const { return Current; }
  std::vector<OptionChange> Changes() const;

private:
  struct DeletedOption {
    std::vector<std::uint8_t> Data; // the option as it was deleted
    std::optional<unsigned> Step;
  };
  struct Indexes;

  std::string Cause(const std::string &Name, const DeletedOption &Deletion,
                    const Indexes &Index) const;
  Indexes BuildIndexes() const;

  StoredOptions Start, Current;
  std::map<std::string, DeletedOption> Deleted; // the first deletion of each name
  std::set<std::string> WrittenAfterDelete;     // numbers reused in this boot
  std::map<std::string, unsigned> Writers;      // the last step that wrote each
  std::set<std::string> Partitions;             // number, signature and its type
};

} // namespace hostdxe::tool
