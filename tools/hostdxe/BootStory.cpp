// SPDX-License-Identifier: MIT
#include "tools/hostdxe/BootStory.h"

#include <algorithm>
#include <map>
#include <set>

#include "tools/hostdxe/LaunchAttempts.h"
#include "tools/hostdxe/OptionChanges.h"
#include "tools/hostdxe/StoredOption.h"
#include "tools/hostdxe/TraceLines.h"
#include "tools/hostdxe/VariableDecoder.h"
#include "uefi/GlobalVariables.h"

namespace hostdxe::tool {

namespace {

// Replays the trace of a run and tells, for each boot, which boot variables it found, what it left
// behind and what changed in between. TellBoots passes each record to the BootTeller of its boot,
// where See updates the order, option and kept-variable state before handing the record on to
// Attempts. Until the first numbered flow step or image start, global variable writes count as the
// boot's starting state; after that they are its own doing. Finish compares the two sides and
// moves the story out, so it is called once, after the last record.
constexpr std::string_view GlobalGuidText = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

// Variables an OS tool writes that the firmware keeps as they are (or
// creates when missing): efibootmgr -t, systemctl --firmware-setup,
// efibootmgr -r.
constexpr std::string_view KeptNames[] = {"Timeout", "OsIndications", "DriverOrder",
                                          "SysPrepOrder"};

bool IsKeptName(const std::string &Name) {
  return std::find(std::begin(KeptNames), std::end(KeptNames), Name) != std::end(KeptNames);
}

bool IsGlobal(const TraceRecord &Record) {
  // A record without a guid counts as global. The comparison is by exact text, so a guid in
  // upper-case digits would not match.
  return Record["guid"].is_null() || TextMember(Record, "guid") == GlobalGuidText;
}

std::optional<std::vector<std::uint16_t>> OrderMember(const TraceRecord &Record, const char *Key) {
  // No value means the record has no such variable, which callers keep apart from a variable that
  // is present.
  if (!Record[Key].is_string()) {
    return std::nullopt;
  }
  return OrderNumbers(HexMember(Record, Key));
}

// The last node of a device path as bytes, when it is a hard-drive node.
std::optional<std::vector<std::uint8_t>> LastHardDriveNode(const std::vector<std::uint8_t> &Path) {
  std::size_t At = 0;
  std::optional<std::vector<std::uint8_t>> Last;
  while (At + 4 <= Path.size()) {
    // A node starts with its type, its subtype and a two-byte length, low byte first: 0x2A 0x00
    // means 42 bytes, header included.
    const std::size_t Length = static_cast<std::size_t>(Path[At + 2] | Path[At + 3] << 8);
    // A length under 4 cannot cover the header, and 0 would keep the loop in place for ever; one
    // beyond the remaining bytes would lead outside Path. The end node stops the walk before Last
    // is cleared, so a hard-drive node just before it is still returned.
    if (Length < 4 || Length > Path.size() - At || Path[At] == 0x7F) {
      break;
    }
    // Cleared at each node, so a hard-drive node followed by, say, a file path node gives no
    // result.
    Last.reset();
    if (Path[At] == 0x04 && Path[At + 1] == 0x01 && Length >= 42) {
      Last.emplace(Path.begin() + static_cast<std::ptrdiff_t>(At),
                   Path.begin() + static_cast<std::ptrdiff_t>(At + 42));
    }
    At += Length;
  }
  return Last;
}

std::string DecodedValue(const std::string &Name, const std::vector<std::uint8_t> &Data) {
  Variable Entry;
  // Widens character by character, which is right for ASCII only. The names passed in are those of
  // KeptNames, all ASCII.
  Entry.Name.assign(Name.begin(), Name.end());
  Entry.Guid = EFI_GLOBAL_VARIABLE;
  Entry.Data = Data;
  std::vector<std::string> Lines = DecodeVariable(Entry);
  std::string Value;
  for (const std::string &Line : Lines) {
    Value += (Value.empty() ? "" : "; ") + Line;
  }
  return Value;
}

// How the order an OS tool or an earlier boot left changed in this boot,
// entry by entry, with what became of each option dropped.
std::vector<OrderChange> CompareOrders(const std::vector<std::uint16_t> &Found,
                                       const std::vector<std::uint16_t> &Left,
                                       const std::vector<OptionChange> &Changes,
                                       const StoredOptions &Start) {
  std::vector<OrderChange> List;
  if (Found == Left) {
    return List;
  }
  std::map<std::uint16_t, unsigned> FoundCount;
  for (std::uint16_t Number : Found) {
    FoundCount[Number]++;
  }
  const std::set<std::uint16_t> LeftSet(Left.begin(), Left.end());
  std::map<std::string, const OptionChange *> ByOption;
  for (const OptionChange &Change : Changes) {
    ByOption[Change.Option] = &Change;
  }
  std::set<std::uint16_t> Told;
  for (std::uint16_t Number : Found) {
    // Each number is handled once: with Found {1, 2, 1} the second 1 is skipped, and FoundCount
    // still knows there were two.
    if (!Told.insert(Number).second) {
      continue;
    }
    const std::string Name = BootOptionName(Number);
    if (!LeftSet.contains(Number)) {
      auto Change = ByOption.find(Name);
      // A deletion in this boot is the most exact reason and is tried first. Next comes an entry
      // that had no stored option at the start; what remains is an option that still exists but
      // was taken off the list.
      std::string Why = Change != ByOption.end() && Change->second->Kind == ChangeKind::Deleted
                            ? "deleted: " + Change->second->Why
                        : !Start.contains(Name) ? "no " + Name + " is stored"
                                                : "its option is kept, but no longer listed";
      List.push_back({OrderChange::Dropped, Number, Why});
    } else if (FoundCount[Number] > 1 &&
               std::count(Left.begin(), Left.end(), Number) < FoundCount[Number]) {
      List.push_back({OrderChange::RepeatDropped, Number, ""});
    }
  }
  const std::set<std::uint16_t> FoundSet(Found.begin(), Found.end());
  for (std::uint16_t Number : Left) {
    if (!FoundSet.contains(Number)) {
      auto Change = ByOption.find(BootOptionName(Number));
      List.push_back({OrderChange::Added, Number,
                      Change != ByOption.end() && Change->second->Kind == ChangeKind::Created
                          ? "created in this boot"
                          : ""});
    }
  }
  // The entries both lists hold, in the order each gives them.
  std::vector<std::uint16_t> FoundCommon, LeftCommon;
  std::set<std::uint16_t> Seen;
  for (std::uint16_t Number : Found) {
    // Dropped, added and repeated entries are filtered out so that they do not pass for a new
    // sequence. Found {1, 2, 3} and Left {3, 1} compare as {1, 3} and {3, 1}, which is a reorder;
    // Left {1, 3} is not.
    if (LeftSet.contains(Number) && Seen.insert(Number).second) {
      FoundCommon.push_back(Number);
    }
  }
  Seen.clear();
  for (std::uint16_t Number : Left) {
    if (FoundSet.contains(Number) && Seen.insert(Number).second) {
      LeftCommon.push_back(Number);
    }
  }
  if (FoundCommon != LeftCommon) {
    List.push_back({OrderChange::Reordered, 0, ""});
  }
  return List;
}

class BootTeller {
public:
  // Members are initialised in the order they are declared, so History must stay declared before
  // Attempts, which is built from History.Now().
  explicit BootTeller(unsigned Boot) : History({}), Attempts(History.Now()) { Story.Boot = Boot; }

  void See(const TraceRecord &Record) {
    const std::string &Kind = Record.Kind;
    const std::string Name = TextMember(Record, "name");
    if (Kind == TraceKind::BootVariables) {
      StartWith(Record);
    } else if (Kind == "boot-flow-step" && Record["step"].is_number_unsigned()) {
      Step = Record["step"].get<unsigned>();
      SetUp = false;
    } else if (Kind == TraceKind::ImageStart) {
      SetUp = false;
    } else if (Kind == TraceKind::VariableSet && IsGlobal(Record) && SetUp) {
      // Tested before the general write case: while SetUp holds, the same kind of record adds to
      // the starting state and not to the changes.
      SeeMachineWrite(Name, Record);
    } else if (Kind == TraceKind::VariableSet && IsGlobal(Record)) {
      SeeWrite(Name, Record);
    } else if (Kind == TraceKind::VariableDelete && IsGlobal(Record)) {
      SeeDelete(Name);
    } else if (Kind == TraceKind::ProtocolInstall && Record["path"].is_string()) {
      if (auto Node = LastHardDriveNode(HexMember(Record, "path"))) {
        History.PartitionFound(*Node);
      }
    }
    Attempts.See(Record);
  }

  BootStory Finish() {
    Story.Tried = Attempts.Finish();
    Story.Changes = History.Changes();
    if (Story.BootOrder || Story.BootOrderLeft) {
      // An order that is absent on one side is compared as an empty list, so a boot that creates
      // BootOrder shows its entries as added.
      Story.OrderChanges = CompareOrders(Story.BootOrder.value_or(std::vector<std::uint16_t>{}),
                                         Story.BootOrderLeft.value_or(std::vector<std::uint16_t>{}),
                                         Story.Changes, Found);
    }
    for (const auto &[Name, Value] : KeptAtStart) {
      // Touched holds names that were deleted or given other bytes. A rewrite with the same bytes
      // does not put a name there, so that variable still counts as kept.
      if (!Touched.contains(Name)) {
        Story.Kept.push_back(
            {Name, DecodedValue(Name, Value),
             FromMachine.contains(Name) ? KeptVariable::MachineFile : KeptVariable::Stored});
      }
    }
    for (const auto &[Name, Value] : CreatedKept) {
      Story.Kept.push_back({Name, DecodedValue(Name, Value), KeptVariable::Created});
    }
    return std::move(Story);
  }

private:
  void StartWith(const TraceRecord &Record) {
    Story.BootOrder = OrderMember(Record, "BootOrder");
    Story.BootNext = OrderMember(Record, "BootNext");
    // What is left starts out equal to what was found, so a boot that never writes or deletes
    // these variables shows no change.
    Story.BootOrderLeft = Story.BootOrder;
    Story.BootNextLeft = Story.BootNext;
    if (Record["options"].is_object()) {
      for (const auto &Item : Record["options"].items()) {
        if (Item.value().is_string() && IsStoredOptionName(Item.key())) {
          Found[Item.key()] = HexBytesOrEmpty(Item.value().get<std::string>());
        }
      }
    }
    // Replaces the empty history from the constructor, and so has to follow the loop that fills
    // Found.
    History = OptionHistory(Found);
    if (Record["kept"].is_object()) {
      for (const auto &Item : Record["kept"].items()) {
        if (Item.value().is_string() && IsKeptName(Item.key())) {
          KeptAtStart[Item.key()] = HexBytesOrEmpty(Item.value().get<std::string>());
        }
      }
    }
  }

  // Before the first driver starts, the host writes the machine file's own
  // variables into the store: what the firmware finds, not what it did.
  void SeeMachineWrite(const std::string &Name, const TraceRecord &Record) {
    if (!Record["data"].is_string()) {
      return;
    }
    std::vector<std::uint8_t> Data = HexMember(Record, "data");
    if (IsStoredOptionName(Name)) {
      // Recorded in both places: History needs it as the base for later changes, and CompareOrders
      // uses Found to tell whether a dropped entry had a stored option.
      Found[Name] = Data;
      History.Preset(Name, Data);
    } else if (Name == "BootOrder") {
      Story.BootOrder = Story.BootOrderLeft = OrderNumbers(Data);
    } else if (Name == "BootNext") {
      Story.BootNext = Story.BootNextLeft = OrderNumbers(Data);
    } else if (Name == "SecureBoot" && !Data.empty()) {
      Story.SecureBoot = Data[0];
    } else if (IsKeptName(Name)) {
      KeptAtStart[Name] = std::move(Data);
      // Lets Finish name the machine file as the source instead of the store.
      FromMachine.insert(Name);
    }
  }

  void SeeWrite(const std::string &Name, const TraceRecord &Record) {
    if (!Record["data"].is_string()) {
      return;
    }
    std::vector<std::uint8_t> Data = HexMember(Record, "data");
    if (IsStoredOptionName(Name)) {
      // Step is the latest numbered flow step and has no value if an image started before any such
      // step was seen.
      History.Set(Name, std::move(Data), Step);
    } else if (Name == "BootOrder") {
      Story.BootOrderLeft = OrderNumbers(Data);
    } else if (Name == "BootNext") {
      Story.BootNextLeft = OrderNumbers(Data);
    } else if (Name == "SecureBoot" && !Data.empty()) {
      Story.SecureBoot = Data[0];
    } else if (IsKeptName(Name)) {
      auto Before = KeptAtStart.find(Name);
      // A name missing at the start is reported as created, with its last written value. One that
      // was present is marked only when its bytes differ.
      if (Before == KeptAtStart.end()) {
        CreatedKept[Name] = std::move(Data);
      } else if (Before->second != Data) {
        Touched.insert(Name);
      }
    }
  }

  void SeeDelete(const std::string &Name) {
    if (IsStoredOptionName(Name)) {
      History.Delete(Name, Step);
    } else if (Name == "BootOrder") {
      Story.BootOrderLeft.reset();
    } else if (Name == "BootNext") {
      Story.BootNextLeft.reset();
    } else if (IsKeptName(Name)) {
      Touched.insert(Name);
      // A variable both created and deleted within the boot leaves nothing to report as created.
      CreatedKept.erase(Name);
    }
  }

  BootStory Story;
  StoredOptions Found;
  OptionHistory History;
  LaunchAttempts Attempts;
  std::optional<unsigned> Step;
  std::map<std::string, std::vector<std::uint8_t>> KeptAtStart, CreatedKept;
  std::set<std::string> Touched, FromMachine;
  // No driver and no step has started yet: the host is building the machine.
  bool SetUp = true;
};

} // namespace

std::vector<BootStory> TellBoots(const std::vector<TraceRecord> &Records) {
  // The map is keyed by boot number, so records of different boots may be interleaved and the
  // stories still come out in ascending order. Within a boot, records must arrive in trace order,
  // since each one builds on the state before it.
  std::map<unsigned, std::unique_ptr<BootTeller>> Tellers;
  for (const TraceRecord &Record : Records) {
    auto &Teller = Tellers[Record.Boot];
    if (!Teller) {
      Teller = std::make_unique<BootTeller>(Record.Boot);
    }
    Teller->See(Record);
  }
  std::vector<BootStory> Stories;
  for (auto &[Boot, Teller] : Tellers) {
    Stories.push_back(Teller->Finish());
  }
  return Stories;
}

} // namespace hostdxe::tool
