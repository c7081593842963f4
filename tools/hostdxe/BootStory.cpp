// SPDX-License-Identifier: MIT
#include "tools/hostdxe/BootStory.h"

#include <cstdio>
#include <optional>
#include <set>

#include "host/core/Ucs2Text.h"
#include "tools/hostdxe/DevicePathInput.h"
#include "tools/hostdxe/Names.h"
#include "tools/hostdxe/TraceLines.h"
#include "uefi/DevicePath.h"
#include "uefi/LoadOption.h"
#include "uefi/Status.h"

namespace hostdxe::tool {

namespace {

constexpr unsigned LaunchStep = 80;

// The parts of a stored load option the report compares; every read stays
// inside the bytes.
struct LoadOption {
  bool Valid = false;
  std::uint32_t Attributes = 0;
  std::string Description;
  std::vector<std::uint8_t> Path;
};

LoadOption ParseOption(const std::vector<std::uint8_t> &Data) {
  LoadOption Option;
  if (Data.size() < 6) {
    return Option;
  }
  Option.Attributes = static_cast<std::uint32_t>(Data[0] | Data[1] << 8 | Data[2] << 16 |
                                                 static_cast<std::uint32_t>(Data[3]) << 24);
  const std::size_t PathLength = static_cast<std::size_t>(Data[4] | Data[5] << 8);
  std::u16string Description;
  std::size_t Offset = 6;
  for (;; Offset += 2) {
    if (Offset + 2 > Data.size()) {
      return Option;
    }
    char16_t Character = static_cast<char16_t>(Data[Offset] | Data[Offset + 1] << 8);
    if (Character == 0) {
      Offset += 2;
      break;
    }
    Description += Character;
  }
  if (PathLength > Data.size() - Offset) {
    return Option;
  }
  Option.Description = Ucs2ToDisplay(Description);
  Option.Path.assign(Data.begin() + static_cast<std::ptrdiff_t>(Offset),
                     Data.begin() + static_cast<std::ptrdiff_t>(Offset + PathLength));
  Option.Valid = true;
  return Option;
}

// The name the firmware gives an option: upper-case digits.
bool IsOptionName(const std::string &Name) {
  return Name.size() == 8 && Name.starts_with("Boot") &&
         Name.find_first_not_of("0123456789ABCDEF", 4) == std::string::npos;
}

// A Boot#### name with digits of either case, as OS tools may store one.
bool IsStoredOptionName(const std::string &Name) {
  return Name.size() == 8 && Name.starts_with("Boot") &&
         Name.find_first_not_of("0123456789ABCDEFabcdef", 4) == std::string::npos;
}

// The upper-case name of a Boot#### name with lower-case digits; nullopt
// when it has none.
std::optional<std::string> UpperCaseTwin(const std::string &Name) {
  std::string Upper = Name;
  for (std::size_t Index = 4; Index < Upper.size(); Index++) {
    if (Upper[Index] >= 'a' && Upper[Index] <= 'f') {
      Upper[Index] = static_cast<char>(Upper[Index] - 'a' + 'A');
    }
  }
  return Upper == Name ? std::nullopt : std::optional<std::string>(Upper);
}

std::string Text(const TraceRecord &Record, const char *Key) {
  return Record[Key].is_string() ? Record[Key].get<std::string>() : std::string();
}

std::optional<EFI_STATUS> Status(const TraceRecord &Record) {
  const std::string Value = Text(Record, "status");
  if (!Value.starts_with("0x")) {
    return std::nullopt;
  }
  return static_cast<EFI_STATUS>(std::stoull(Value.substr(2), nullptr, 16));
}

// The path up to its last file-path node: the device an option's loader is on.
std::string DeviceOf(const std::string &PathText) {
  std::size_t Slash = PathText.rfind("/\\");
  return Slash == std::string::npos ? PathText : PathText.substr(0, Slash);
}

std::string OrderText(const std::string &Hex) {
  std::vector<std::uint8_t> Bytes = ParseHexBytes(Hex);
  std::string Line;
  for (std::size_t Offset = 0; Offset + 1 < Bytes.size(); Offset += 2) {
    char Name[16];
    std::snprintf(Name, sizeof Name, "Boot%04X", Bytes[Offset] | Bytes[Offset + 1] << 8);
    Line += (Line.empty() ? "" : ", ") + std::string(Name);
  }
  return Line.empty() ? "(empty)" : Line;
}

using OptionMap = std::map<std::string, std::vector<std::uint8_t>>;
// The boot flow step that last wrote or deleted each option.
using StepMap = std::map<std::string, unsigned>;

// What the launch step saw while it tried one option.
struct AttemptEvents {
  OptionAttempt Attempt;
  std::vector<EFI_STATUS> LoadFailures;
  unsigned UnservedRequests = 0;
  bool Loaded = false;
  bool Started = false;
  bool TookControl = false;
  std::optional<EFI_STATUS> Returned;
  std::optional<EFI_STATUS> Refused;
  std::string RefusalReason;
  std::uint32_t Attributes = LOAD_OPTION_ACTIVE;
};

void Conclude(AttemptEvents &Events, std::vector<OptionAttempt> &Tried) {
  OptionAttempt &Attempt = Events.Attempt;
  if (Events.TookControl) {
    Attempt.Outcome = "took control";
  } else if (Events.Returned) {
    Attempt.Outcome = "returned";
    Attempt.Reason = StatusText(*Events.Returned);
  } else if (Events.Refused && !Events.Loaded) {
    Attempt.Outcome = "refused by Secure Boot";
    Attempt.Reason = (Events.RefusalReason.empty() ? "" : Events.RefusalReason + ", ") +
                     StatusText(*Events.Refused);
  } else if (Events.Loaded) {
    Attempt.Outcome = "loaded but not started";
  } else if (Events.UnservedRequests != 0) {
    Attempt.Outcome = "no network boot server answered";
    Attempt.Reason = std::to_string(Events.UnservedRequests) + " request(s)";
  } else if (!Events.LoadFailures.empty()) {
    bool AllNotFound = true;
    for (EFI_STATUS Failure : Events.LoadFailures) {
      AllNotFound = AllNotFound && Failure == EFI_NOT_FOUND;
    }
    Attempt.Outcome = AllNotFound ? "not found on any device" : "could not be loaded";
    Attempt.Reason = StatusText(Events.LoadFailures.back());
  } else if ((Events.Attributes & LOAD_OPTION_ACTIVE) == 0) {
    Attempt.Outcome = "skipped: inactive";
  } else {
    Attempt.Outcome = "skipped: nothing to load";
  }
  Tried.push_back(std::move(Attempt));
}

// The type of the first node of Path that is of no device path type the
// firmware reads (hardware 1 to BBS 5, end 7Fh): such an option is
// malformed to the firmware. nullopt when there is none before the nodes'
// lengths stop the walk.
std::optional<std::uint8_t> UnknownNodeType(const std::vector<std::uint8_t> &Path) {
  std::size_t Offset = 0;
  while (Offset + 4 <= Path.size()) {
    const std::uint8_t Type = Path[Offset];
    if ((Type < HARDWARE_DEVICE_PATH || Type > BBS_DEVICE_PATH) && Type != END_DEVICE_PATH_TYPE) {
      return Type;
    }
    const std::size_t Length = static_cast<std::size_t>(Path[Offset + 2] | Path[Offset + 3] << 8);
    if (Length < 4) {
      return std::nullopt;
    }
    Offset += Length;
  }
  return std::nullopt;
}

// A deleted option's likely reason, judged by what the boot kept or made.
std::string WhyDeleted(const std::string &Name, const LoadOption &Old, const OptionMap &Final,
                       const std::set<std::string> &New) {
  if (std::optional<std::uint8_t> Type = UnknownNodeType(Old.Path)) {
    char Text[64];
    std::snprintf(Text, sizeof Text, "it was malformed: a path node of unknown type 0x%02X", *Type);
    return Text;
  }
  const std::string OldPath = PathText(Old.Path);
  for (const auto &[Other, Data] : Final) {
    if (Other == Name) {
      continue;
    }
    LoadOption Kept = ParseOption(Data);
    if (Kept.Valid && PathText(Kept.Path) == OldPath) {
      return "duplicate of " + Other;
    }
  }
  for (const std::string &Other : New) {
    LoadOption Made = ParseOption(Final.at(Other));
    if (Made.Valid && Made.Description == Old.Description) {
      return "its loader moved: " + Other + " boots " + PathText(Made.Path);
    }
  }
  return "its device is gone";
}

std::vector<OptionChange> Changes(const OptionMap &Start, const OptionMap &Final,
                                  const StepMap &Steps) {
  std::set<std::string> Names, Created;
  for (const auto &[Name, Data] : Start) {
    Names.insert(Name);
  }
  for (const auto &[Name, Data] : Final) {
    Names.insert(Name);
    if (!Start.contains(Name)) {
      Created.insert(Name);
    }
  }
  std::vector<OptionChange> List;
  for (const std::string &Name : Names) {
    auto Before = Start.find(Name);
    auto After = Final.find(Name);
    if (Before != Start.end() && After != Final.end() && Before->second == After->second) {
      // The firmware reads a lower-case name only when the upper-case one
      // is missing; beside it, the lower-case one is someone else's.
      std::optional<std::string> Twin = UpperCaseTwin(Name);
      if (Twin && Start.contains(*Twin)) {
        LoadOption Kept = ParseOption(Before->second);
        List.push_back({Name, "kept", Kept.Description, "", Kept.Valid ? PathText(Kept.Path) : "",
                        "not the firmware's " + *Twin + ", which it reads instead"});
      }
      continue;
    }
    LoadOption Old = Before == Start.end() ? LoadOption{} : ParseOption(Before->second);
    LoadOption Now = After == Final.end() ? LoadOption{} : ParseOption(After->second);
    OptionChange Change{Name, "", Now.Valid ? Now.Description : Old.Description, "", "", ""};
    if (Old.Valid) {
      Change.OldPath = PathText(Old.Path);
    }
    if (Now.Valid) {
      Change.NewPath = PathText(Now.Path);
    }
    if (Before == Start.end()) {
      Change.Change = "created";
    } else if (After == Final.end()) {
      Change.Change = "deleted";
      Change.Why = Old.Valid ? WhyDeleted(Name, Old, Final, Created) : "it was malformed";
    } else if (Old.Valid && Now.Valid && Old.Path != Now.Path) {
      Change.Change = "rewritten";
      Change.Why = DeviceOf(Change.OldPath) == DeviceOf(Change.NewPath)
                       ? "another loader on the same device"
                       : "its path now names the device found";
      if (Old.Description != Now.Description) {
        Change.Why += "; was \"" + Old.Description + "\"";
      }
    } else if (Old.Valid && Now.Valid && Old.Description != Now.Description) {
      Change.Change = "renamed";
      Change.Why = "was \"" + Old.Description + "\"";
    } else if (Old.Valid && Now.Valid && Old.Attributes != Now.Attributes) {
      Change.Change = (Now.Attributes & LOAD_OPTION_ACTIVE)   ? "activated"
                      : (Old.Attributes & LOAD_OPTION_ACTIVE) ? "deactivated"
                                                              : "attributes changed";
    } else {
      Change.Change = "changed";
    }
    if (auto Step = Steps.find(Name); Step != Steps.end()) {
      Change.Why +=
          (Change.Why.empty() ? "" : "; ") + std::string("by step ") + StepText(Step->second);
    }
    List.push_back(std::move(Change));
  }
  return List;
}

BootStory TellBoot(unsigned Boot, const std::vector<const TraceRecord *> &Records) {
  BootStory Story;
  Story.Boot = Boot;
  OptionMap Options, Start;
  StepMap Writers;
  std::optional<unsigned> Step;
  bool Launching = false;
  std::optional<AttemptEvents> Current;
  for (const TraceRecord *Record : Records) {
    const std::string &Kind = Record->Kind;
    if (Kind == TraceKind::BootVariables) {
      if (Record->Data["BootOrder"].is_string()) {
        Story.BootOrder = OrderText(Text(*Record, "BootOrder"));
      }
      if (Record->Data["BootNext"].is_string()) {
        Story.BootNext = OrderText(Text(*Record, "BootNext"));
      }
      if ((*Record)["options"].is_object()) {
        for (const auto &Item : (*Record)["options"].items()) {
          Options[Item.key()] = ParseHexBytes(Item.value().get<std::string>());
        }
      }
      Start = Options;
    } else if (Kind == "boot-flow-step" && (*Record)["step"].is_number_unsigned()) {
      Step = (*Record)["step"].get<unsigned>();
      Launching = Launching || *Step == LaunchStep;
    } else if (Kind == TraceKind::VariableSet && IsStoredOptionName(Text(*Record, "name")) &&
               (*Record)["data"].is_string()) {
      Options[Text(*Record, "name")] = ParseHexBytes(Text(*Record, "data"));
      if (Step) {
        Writers[Text(*Record, "name")] = *Step;
      }
    } else if (Kind == TraceKind::VariableDelete && IsStoredOptionName(Text(*Record, "name"))) {
      Options.erase(Text(*Record, "name"));
      if (Step) {
        Writers[Text(*Record, "name")] = *Step;
      }
    }
    if (!Launching) {
      continue;
    }
    if (Kind == TraceKind::VariableRead && IsOptionName(Text(*Record, "name"))) {
      const std::string Name = Text(*Record, "name");
      if (Current && Current->Attempt.Option == Name) {
        continue;
      }
      if (Current) {
        Conclude(*Current, Story.Tried);
      }
      Current.emplace();
      Current->Attempt.Option = Name;
      if (auto Found = Options.find(Name); Found != Options.end()) {
        LoadOption Parsed = ParseOption(Found->second);
        Current->Attempt.Description = Parsed.Description;
        Current->Attributes = Parsed.Attributes;
      }
      continue;
    }
    if (!Current) {
      continue;
    }
    if (Kind == TraceKind::ImageLoad) {
      std::optional<EFI_STATUS> Loaded = Status(*Record);
      Current->Attempt.Paths.push_back(HexPathText(Text(*Record, "path")));
      if (Loaded && *Loaded == EFI_SUCCESS) {
        Current->Loaded = true;
      } else if (Loaded && *Loaded != EFI_SECURITY_VIOLATION && *Loaded != EFI_ACCESS_DENIED) {
        Current->LoadFailures.push_back(*Loaded);
      }
    } else if (Kind == TraceKind::SecurityVerdict) {
      std::optional<EFI_STATUS> Verdict = Status(*Record);
      if (Verdict && EFI_ERROR(*Verdict)) {
        Current->Refused = Verdict;
        Current->RefusalReason = RefusalText(*Record);
      }
    } else if (Kind == TraceKind::Note && Text(*Record, "what") == "network boot request" &&
               (*Record)["served"] == false) {
      Current->UnservedRequests++;
    } else if (Kind == TraceKind::ImageStart) {
      Current->Started = true;
    } else if (Kind == "image-exit" && Current->Started) {
      Current->Returned = Status(*Record);
    } else if (Kind == TraceKind::OsHandoff) {
      Current->TookControl = true;
    }
  }
  if (Current) {
    Conclude(*Current, Story.Tried);
  }
  Story.Changes = Changes(Start, Options, Writers);
  return Story;
}

} // namespace

std::vector<BootStory> TellBoots(const std::vector<TraceRecord> &Records) {
  std::map<unsigned, std::vector<const TraceRecord *>> ByBoot;
  for (const TraceRecord &Record : Records) {
    ByBoot[Record.Boot].push_back(&Record);
  }
  std::vector<BootStory> Stories;
  for (const auto &[Boot, List] : ByBoot) {
    Stories.push_back(TellBoot(Boot, List));
  }
  return Stories;
}

std::vector<std::string> StoryLines(const BootStory &Story) {
  std::vector<std::string> Lines;
  Lines.push_back("BootOrder as read: " + Story.BootOrder.value_or("(none)") +
                  (Story.BootNext ? "; BootNext: " + *Story.BootNext : std::string()));
  for (const OptionChange &Change : Story.Changes) {
    std::string Line = Change.Change + " " + Change.Option + " \"" + Change.Description + "\"";
    if (Change.Change == "rewritten") {
      Line += ": " + Change.OldPath + " -> " + Change.NewPath;
    } else if (Change.Change == "deleted") {
      Line += " (" + Change.OldPath + ")";
    } else if (!Change.NewPath.empty()) {
      Line += ": " + Change.NewPath;
    }
    if (!Change.Why.empty()) {
      Line += ": " + Change.Why;
    }
    Lines.push_back(Line);
  }
  for (const OptionAttempt &Attempt : Story.Tried) {
    std::string Line =
        "tried " + Attempt.Option + " \"" + Attempt.Description + "\": " + Attempt.Outcome;
    if (!Attempt.Reason.empty()) {
      Line += " (" + Attempt.Reason + ")";
    }
    Lines.push_back(Line);
  }
  return Lines;
}

nlohmann::json StoryJson(const BootStory &Story) {
  nlohmann::json Tried = nlohmann::json::array();
  for (const OptionAttempt &Attempt : Story.Tried) {
    Tried.push_back({{"option", Attempt.Option},
                     {"description", Attempt.Description},
                     {"outcome", Attempt.Outcome},
                     {"reason", Attempt.Reason},
                     {"paths", Attempt.Paths}});
  }
  nlohmann::json Changes = nlohmann::json::array();
  for (const OptionChange &Change : Story.Changes) {
    Changes.push_back({{"option", Change.Option},
                       {"change", Change.Change},
                       {"description", Change.Description},
                       {"old_path", Change.OldPath.empty() ? nlohmann::json(nullptr)
                                                           : nlohmann::json(Change.OldPath)},
                       {"new_path", Change.NewPath.empty() ? nlohmann::json(nullptr)
                                                           : nlohmann::json(Change.NewPath)},
                       {"why", Change.Why}});
  }
  auto Optional = [](const std::optional<std::string> &Value) {
    return Value ? nlohmann::json(*Value) : nlohmann::json(nullptr);
  };
  return {{"boot_order", Optional(Story.BootOrder)},
          {"boot_next", Optional(Story.BootNext)},
          {"tried", Tried},
          {"changes", Changes}};
}

} // namespace hostdxe::tool
