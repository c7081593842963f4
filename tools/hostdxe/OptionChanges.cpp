// SPDX-License-Identifier: MIT
#include "tools/hostdxe/OptionChanges.h"

#include "tools/hostdxe/Names.h"
#include "tools/hostdxe/StoredOption.h"
#include "tools/hostdxe/TraceLines.h"

namespace hostdxe::tool {

namespace {

// What names a partition to the firmware: its number, its signature and
// the signature's type (the bytes at 4, 24 and 41 of a hard-drive node).
std::string PartitionKey(const std::vector<std::uint8_t> &Node) {
  // The last byte read below is at 41, so a node needs at least 42 bytes; a shorter one gets the
  // empty key.
  if (Node.size() < 42) {
    return {};
  }
  const char *Bytes = reinterpret_cast<const char *>(Node.data());
  // The lengths are given explicitly because the fields are binary and may hold zero bytes; the
  // key is 4 + 16 + 1 = 21 bytes long.
  return std::string(Bytes + 4, 4) + std::string(Bytes + 24, 16) + Bytes[41];
}

bool StartsWithHardDrive(const std::vector<std::uint8_t> &Path) {
  return Path.size() >= 2 && Path[0] == 0x04 && Path[1] == 0x01;
}

// A change made outside a known step gives an empty string, which matches none of the step names
// Cause compares with.
std::string StepWords(std::optional<unsigned> Step) {
  return Step ? std::string(StepName(*Step)) : std::string();
}

} // namespace

// Both maps are filled with try_emplace, so when several options share a loader or a description
// the first one met in Current is the one named in a reason.
struct OptionHistory::Indexes {
  std::map<std::string, std::string> KeptByLoader; // loader key -> option kept
  std::map<std::string, std::string> NewByDescription;
};

// Start is declared before Current and so is initialised first: Found is moved into it, and
// Current then copies the finished Start. Swapping the two declarations would break this.
OptionHistory::OptionHistory(StoredOptions Found) : Start(std::move(Found)), Current(Start) {}

// Writing to both sides makes the option part of the baseline, so it is not reported as a change
// by itself.
void OptionHistory::Preset(const std::string &Name, const std::vector<std::uint8_t> &Data) {
  Start[Name] = Data;
  Current[Name] = Data;
}

// A write without a step still replaces the data but leaves the earlier entry in Writers. A name
// that was deleted before is marked as reused, which lets BuildIndexes treat it as new although
// Start holds it.
void OptionHistory::Set(const std::string &Name, std::vector<std::uint8_t> Data,
                        std::optional<unsigned> Step) {
  if (Deleted.contains(Name)) {
    WrittenAfterDelete.insert(Name);
  }
  Current[Name] = std::move(Data);
  if (Step) {
    Writers[Name] = *Step;
  }
}

// Deleting a name that is not in Current records nothing. Only the first deletion keeps its data
// and step, so a number deleted, reused and deleted again is still explained by the option that
// went first. The data must be copied into Deleted before the erase, which invalidates Found.
void OptionHistory::Delete(const std::string &Name, std::optional<unsigned> Step) {
  auto Found = Current.find(Name);
  if (Found == Current.end()) {
    return;
  }
  if (!Deleted.contains(Name)) {
    Deleted[Name] = {Found->second, Step};
  }
  Current.erase(Found);
  if (Step) {
    Writers[Name] = *Step;
  }
}

void OptionHistory::PartitionFound(const std::vector<std::uint8_t> &HardDriveNode) {
  Partitions.insert(PartitionKey(HardDriveNode));
}

OptionHistory::Indexes OptionHistory::BuildIndexes() const {
  Indexes Index;
  for (const auto &[Name, Data] : Current) {
    StoredOption Kept = ReadStoredOption(Data);
    // A malformed option has no dependable path or description, so it may not serve as the reason
    // for another option's deletion.
    if (!Kept.Malformed.empty()) {
      continue;
    }
    Index.KeptByLoader.try_emplace(LoaderKey(Kept.Path), Name);
    // New means absent from Start, or written again after its number was freed.
    if (!Start.contains(Name) || WrittenAfterDelete.contains(Name)) {
      Index.NewByDescription.try_emplace(Kept.Description, Name);
    }
  }
  return Index;
}

// The tests run from the most specific reason to the least, and the first match wins. Malformed
// data comes first because the later tests need a readable path and description; the two named
// steps come next because they delete for reasons of their own, whatever the path says.
std::string OptionHistory::Cause(const std::string &Name, const DeletedOption &Deletion,
                                 const Indexes &Index) const {
  const StoredOption Old = ReadStoredOption(Deletion.Data);
  if (!Old.Malformed.empty()) {
    return "it was malformed: " + Old.Malformed;
  }
  const std::string Step = StepWords(Deletion.Step);
  if (Step == "RemoveShellOptionUnderSecureBoot") {
    return "the built-in shell is not offered while Secure Boot is on";
  }
  if (Step == "DeleteEmptyGroups") {
    return "a group left without members";
  }
  // A reused number can hold the same loader again, and the index may then give the deleted
  // option's own name; an option is not called a duplicate of itself.
  if (auto Kept = Index.KeptByLoader.find(LoaderKey(Old.Path));
      Kept != Index.KeptByLoader.end() && Kept->second != Name) {
    return "duplicate of " + Kept->second;
  }
  if (auto Made = Index.NewByDescription.find(Old.Description);
      Made != Index.NewByDescription.end() && Made->second != Name) {
    // The at() call relies on Index having been built from this same Current, since each name in
    // NewByDescription comes from there.
    return "its loader moved: " + Made->second + " boots " +
           PathText(ReadStoredOption(Current.at(Made->second)).Path);
  }
  if (std::optional<std::vector<std::uint8_t>> Node = HardDriveNode(Old.Path)) {
    const bool Present = Partitions.contains(PartitionKey(*Node));
    std::optional<std::string> File = FileName(Old.Path);
    // Only a path that begins with the hard-drive node is blamed on a missing file. A longer path
    // whose partition is present passes both tests and ends at "its device is gone", as the device
    // in front of the partition is then what failed to match.
    if (Present && File && StartsWithHardDrive(Old.Path)) {
      return "its partition is present, but not its file " + *File;
    }
    if (!Present) {
      return "its partition is gone";
    }
  }
  return "its device is gone";
}

// Compares the options found with those left, over the union of both name sets. An option both
// created and deleted during the boot is in neither set and yields no entry. The indexes are built
// once here and shared by all calls of Cause.
std::vector<OptionChange> OptionHistory::Changes() const {
  const Indexes Index = BuildIndexes();
  std::set<std::string> Names;
  for (const auto &[Name, Data] : Start) {
    Names.insert(Name);
  }
  for (const auto &[Name, Data] : Current) {
    Names.insert(Name);
  }
  std::vector<OptionChange> List;
  auto Add = [&](OptionChange Change, std::optional<unsigned> Step) {
    Change.Step = Step;
    List.push_back(std::move(Change));
  };
  auto LastWriter = [&](const std::string &Name) -> std::optional<unsigned> {
    auto Found = Writers.find(Name);
    return Found == Writers.end() ? std::nullopt : std::optional<unsigned>(Found->second);
  };
  for (const std::string &Name : Names) {
    auto Before = Start.find(Name);
    auto After = Current.find(Name);
    const bool WasThere = Before != Start.end(), IsThere = After != Current.end();
    if (WasThere && IsThere && Before->second == After->second) {
      // Beside the upper-case name of its number, a lower-case one is
      // someone else's: the firmware reads it only when the other is missing.
      const std::string Upper = UpperCaseOptionName(Name);
      if (Upper != Name && Start.contains(Upper)) {
        const StoredOption Kept = ReadStoredOption(After->second);
        List.push_back({Name, ChangeKind::Kept, Kept.Description, "", PathText(Kept.Path),
                        "not the firmware's " + Upper + ", which it reads instead"});
      }
      continue;
    }
    // The side that is missing becomes a default StoredOption, so the code below can read its
    // fields without testing again.
    const StoredOption Old = WasThere ? ReadStoredOption(Before->second) : StoredOption{};
    const StoredOption Now = IsThere ? ReadStoredOption(After->second) : StoredOption{};
    auto Removed = Deleted.find(Name);
    // Removed may be dereferenced even when only !IsThere held: Delete is the one method that
    // erases from Current, and it records the name in Deleted first.
    if (WasThere && (!IsThere || Removed != Deleted.end())) {
      OptionChange Gone{Name,
                        ChangeKind::Deleted,
                        Old.Description,
                        PathText(Old.Path),
                        "",
                        Cause(Name, Removed->second, Index)};
      Add(std::move(Gone), Removed->second.Step);
      // A reused number goes on to a second entry: Boot0003 found, deleted and written with other
      // data gives Deleted, then Created with NumberReused set.
      if (!IsThere) {
        continue;
      }
    }
    OptionChange Change{Name, ChangeKind::Changed, Now.Description, "", PathText(Now.Path), ""};
    if (!WasThere || Removed != Deleted.end()) {
      Change.Kind = ChangeKind::Created;
      Change.NumberReused = WasThere;
    } else if (!Old.Malformed.empty() || !Now.Malformed.empty() || Old.Path != Now.Path) {
      Change.Kind = ChangeKind::Rewritten;
      Change.OldPath = PathText(Old.Path);
      const std::string OldText = Change.OldPath, NewText = Change.NewPath;
      // Cuts the text at the last slash followed by a backslash, where the file part begins:
      // "HD(1)/\EFI\a.efi" gives "HD(1)". A text without a file part is compared whole.
      const auto DeviceOf = [](const std::string &Text) {
        const std::size_t Slash = Text.rfind("/\\");
        return Slash == std::string::npos ? Text : Text.substr(0, Slash);
      };
      Change.Why = DeviceOf(OldText) == DeviceOf(NewText) ? "another loader on the same device"
                                                          : "its path now names the device found";
      if (Old.Description != Now.Description) {
        Change.OldDescription = Old.Description;
      }
    } else if (Old.Description != Now.Description) {
      Change.Kind = ChangeKind::Renamed;
      Change.OldDescription = Old.Description;
    } else if (Old.Attributes != Now.Attributes) {
      // Attributes that differ in something other than the active state stay Changed, as does an
      // option whose data differs only outside path, description and attributes.
      Change.Kind = Now.Active() && !Old.Active()   ? ChangeKind::Activated
                    : Old.Active() && !Now.Active() ? ChangeKind::Deactivated
                                                    : ChangeKind::Changed;
    }
    Add(std::move(Change), LastWriter(Name));
  }
  return List;
}

} // namespace hostdxe::tool
