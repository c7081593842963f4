// SPDX-License-Identifier: MIT
#include "tools/hostdxe/LaunchAttempts.h"

#include <algorithm>
#include <cctype>

#include "host/core/Ucs2Text.h"
#include "tools/hostdxe/Names.h"
#include "tools/hostdxe/StoredOption.h"
#include "tools/hostdxe/TraceLines.h"
#include "uefi/Status.h"

namespace hostdxe::tool {

namespace {

// The boot flow slots that launch options: the fast-boot step (the fast
// path launches the remembered option inside it) and the last step.
constexpr unsigned FastBootStep = 21;
constexpr unsigned LaunchStep = 80;

// Gives nothing when the member is missing or lacks the 0x prefix, which callers treat differently
// from success: a load without a status counts neither as loaded nor as failed.
std::optional<EFI_STATUS> StatusOf(const TraceRecord &Record) {
  const std::string Value = TextMember(Record, "status");
  if (!Value.starts_with("0x")) {
    return std::nullopt;
  }
  return static_cast<EFI_STATUS>(std::stoull(Value.substr(2), nullptr, 16));
}

// A record without a usable handle gives 0, which is also the initial LoadedHandle. SeeStart
// therefore checks that an image was loaded as well.
std::uint64_t HandleOf(const TraceRecord &Record) {
  return Record["handle"].is_number_unsigned() ? Record["handle"].get<std::uint64_t>() : 0;
}

std::string UpperCaseText(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char Character) {
    return static_cast<char>(std::toupper(Character));
  });
  return Text;
}

LaunchedImage ImageOf(const TraceRecord &Record) {
  LaunchedImage Image;
  Image.Path = HexPathText(TextMember(Record, "path"));
  Image.File = FileOfPathText(Image.Path);
  Image.FileSha256 = TextMember(Record, "sha256");
  Image.Authenticode = TextMember(Record, "authenticode-sha256");
  return Image;
}

// The lines of what an image wrote that say something went wrong, as it
// wrote them (without the frames of its message boxes): at most three, the
// first ones, which name the cause before what followed from it.
std::vector<std::string> ComplaintsIn(const std::string &Written) {
  // Must be in lower case, since they are sought in a lowered copy of the line. They match inside
  // words too, so "fail" also finds "Failure" and "failed".
  constexpr std::string_view Words[] = {"fail",    "error",   "denied",   "violation",
                                        "refused", "invalid", "not found"};
  std::vector<std::string> Found;
  std::u16string Line;
  // Finishes one line: drops the frame characters, trims and squeezes the spaces, then keeps the
  // text if it complains. Line is cleared before the early return, so a rejected line never runs
  // into the next.
  auto Take = [&] {
    std::u16string Kept;
    for (char16_t Character : Line) {
      // Box drawing (U+2500-U+257F) frames a message; it says nothing.
      if (Character < 0x2500 || Character > 0x257F) {
        Kept.push_back(Character);
      }
    }
    const std::size_t First = Kept.find_first_not_of(u' ');
    const std::size_t Last = Kept.find_last_not_of(u' ');
    Line.clear();
    if (First == std::u16string::npos || Found.size() == 3) {
      return;
    }
    std::u16string Spaced;
    for (char16_t Character : std::u16string_view(Kept).substr(First, Last - First + 1)) {
      // Runs of spaces shrink to one, so "Load   failed" and "Load failed" count as the same
      // complaint in the duplicate check below.
      if (Character != u' ' || Spaced.empty() || Spaced.back() != u' ') {
        Spaced.push_back(Character);
      }
    }
    std::string Text = Ucs2ToDisplay(Spaced);
    std::string Lower = Text;
    std::transform(Lower.begin(), Lower.end(), Lower.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    const bool Complains = std::any_of(std::begin(Words), std::end(Words), [&](std::string_view W) {
      return Lower.find(W) != std::string::npos;
    });
    if (Complains && std::find(Found.begin(), Found.end(), Text) == Found.end()) {
      Found.push_back(std::move(Text));
    }
  };
  // Text that cannot be converted counts as empty and yields no complaints. A CR LF pair calls
  // Take twice, and the second, empty line is dropped there.
  for (char16_t Character : Utf8ToUcs2(Written).value_or(std::u16string())) {
    if (Character == u'\n' || Character == u'\r') {
      Take();
    } else {
      Line.push_back(Character);
    }
  }
  // The last line may have no line end of its own.
  Take();
  return Found;
}

// Separates a security refusal from other load errors: SeeLoad leaves these two statuses out of
// LoadFailures, because See records refusals from the verdict itself.
bool IsRefusal(EFI_STATUS Status) {
  return Status == EFI_ACCESS_DENIED || Status == EFI_SECURITY_VIOLATION;
}

} // namespace

// Closes the attempt before it, so at most one is open at a time and Tried keeps the order in
// which they began.
void LaunchAttempts::Begin(const std::string &Option, AttemptVia Via) {
  Conclude();
  Current = Attempt{};
  Current->Told.Option = Option;
  Current->StoredName = Option;
  Current->Told.Via = Via;
}

// The option as stored under the name the launch read.
std::optional<StoredOption> LaunchAttempts::StoredOf(const Attempt &Of) const {
  auto Found = Stored.find(Of.StoredName);
  if (Found == Stored.end()) {
    return std::nullopt;
  }
  return ReadStoredOption(Found->second);
}

// Settles the open attempt and does nothing without one. The outcome goes by the furthest point
// reached, so the order of the tests matters: an image that returned was also started and loaded,
// and would be told as running if Started were tested first.
void LaunchAttempts::Conclude() {
  if (!Current) {
    return;
  }
  Attempt &Events = *Current;
  OptionAttempt &Told = Events.Told;
  const std::optional<StoredOption> Option = StoredOf(Events);
  if (Option) {
    Told.Description = Option->Description;
  }
  if (Told.Started && Option) {
    // The removable-media fallback loads another file than the option
    // names; an option that names no file boots that file of its own.
    std::optional<std::string> Own = FileName(Option->Path);
    // Compared without regard to case. An option naming shimx64.efi that started BOOTX64.EFI fell
    // back; one that started SHIMX64.EFI did not.
    Told.FellBack = Own && UpperCaseText(*Own) != UpperCaseText(Told.Started->File);
  }
  if (Told.TookControl) {
    Told.Outcome = AttemptOutcome::TookControl;
  } else if (Events.Returned) {
    Told.Outcome = AttemptOutcome::Returned;
  } else if (Told.Started) {
    Told.Outcome = AttemptOutcome::Running;
  } else if (Events.Loaded) {
    Told.Outcome = AttemptOutcome::LoadedNotStarted;
  } else if (!Told.Refusals.empty()) {
    Told.Outcome = AttemptOutcome::Refused;
    // Several paths may have been refused in one attempt; the last one gives the status.
    Told.Status = Told.Refusals.back().Status;
  } else if (Told.UnservedRequests != 0) {
    Told.Outcome = AttemptOutcome::NoServer;
  } else if (!Events.LoadFailures.empty()) {
    // NotFound needs every failure to be EFI_NOT_FOUND. With not found followed by a device error
    // the outcome is LoadFailed, since a file or device was there but could not be used.
    const bool AllNotFound =
        std::all_of(Events.LoadFailures.begin(), Events.LoadFailures.end(),
                    [](EFI_STATUS Failure) { return Failure == EFI_NOT_FOUND; });
    Told.Outcome = AllNotFound ? AttemptOutcome::NotFound : AttemptOutcome::LoadFailed;
    Told.Status = Events.LoadFailures.back();
    Told.LoadError = Events.LoadError;
  } else if (Option && !Option->Active()) {
    Told.Outcome = AttemptOutcome::SkippedInactive;
  } else {
    Told.Outcome = AttemptOutcome::NothingLoaded;
  }
  for (StartedImage &Started : Told.Chain) {
    // Complaints are gathered for images that returned an error or have no known return status.
    // What an image wrote before a successful return is not searched.
    if (!Started.Returned || EFI_ERROR(*Started.Returned)) {
      Started.Complaints = ComplaintsIn(Started.Written);
    }
  }
  Tried.push_back(std::move(Told));
  Current.reset();
  // These are keyed by handle or index into the chain just moved away, so none may reach the next
  // attempt. OrderRead and NextRead stay as they are, because they describe the whole launch.
  Running.clear();
  Loads.clear();
  Parents.clear();
  Verdicts.clear();
  ChainPlaces.clear();
  LastVerdict.reset();
  ReadyToBoot = false;
}

// A read of an option by the launch itself starts the attempt of that
// option; the lower-case read of the same number continues it.
void LaunchAttempts::SeeLaunchRead(const std::string &Name) {
  if (Name == "BootOrder") {
    OrderRead = true;
    return;
  }
  if (Name == "BootNext") {
    NextRead = true;
    return;
  }
  if (!IsStoredOptionName(Name)) {
    return;
  }
  const std::string Option = UpperCaseOptionName(Name);
  // A second read of the same option, for example Boot00ab after Boot00AB, only changes the name
  // under which StoredOf looks it up.
  if (Current && Current->Told.Option == Option) {
    Current->StoredName = Name;
    return;
  }
  // An option read after BootNext but before BootOrder comes from BootNext. Reads of BootNext,
  // Boot0003, BootOrder, Boot0001 give 0003 via BootNext and 0001 via BootOrder.
  Begin(Option, NextRead && !OrderRead ? AttemptVia::BootNext : AttemptVia::BootOrder);
  Current->StoredName = Name;
}

void LaunchAttempts::SeeLoad(const TraceRecord &Record) {
  LaunchedImage Image = ImageOf(Record);
  const std::optional<EFI_STATUS> Status = StatusOf(Record);
  if (Status && !EFI_ERROR(*Status)) {
    const std::uint64_t Handle = HandleOf(Record);
    Loads[Handle] = Image;
    // The verdict record comes before its load record and carries over through LastVerdict, which
    // pairs it with the handle known only now.
    Verdicts[Handle] = LastVerdict;
    if (Record["parent"].is_number_unsigned()) {
      Parents[Handle] = Record["parent"].get<std::uint64_t>();
    }
  }
  // Cleared even after a failed load, so that a verdict cannot be credited to a later image that
  // had none.
  LastVerdict.reset();
  // Loads inside a started image are its own (a loader starting another).
  if (!Running.empty()) {
    return;
  }
  Current->Told.Paths.push_back(Image.Path);
  if (Status && !EFI_ERROR(*Status)) {
    // A later successful load replaces an earlier one, and SeeStart accepts only the handle kept
    // here as the option's start.
    Current->Loaded = Image;
    Current->LoadedHandle = HandleOf(Record);
  } else if (Status && !IsRefusal(*Status)) {
    Current->LoadFailures.push_back(*Status);
    Current->LoadError = Record["error"].is_string() ? Record["error"].get<std::string>() : "";
  }
}

// Handles both the option's own start, when nothing is running, and starts made by images already
// running. Needs an open attempt, which See checks.
void LaunchAttempts::SeeStart(const TraceRecord &Record) {
  const std::uint64_t Handle = HandleOf(Record);
  if (Running.empty()) {
    ReadyToBoot = false;
    // A top-level start of some other image is not pushed on Running, so what follows is still
    // read as the launch's own.
    if (Handle != Current->LoadedHandle || !Current->Loaded) {
      return;
    }
    Current->Told.Started = Current->Loaded;
  }
  Running.push_back(Handle);
  // The chain is told only of loaders that really run.
  const auto Loaded = Loads.find(Handle);
  // An image that is no loader still stays on Running, so its exit is matched, but it has no place
  // in the chain and Innermost gives null while it runs.
  if (Record["loader"] != true || Loaded == Loads.end()) {
    return;
  }
  StartedImage Started{Loaded->second, "", Verdicts[Handle], std::nullopt};
  if (const auto Parent = Parents.find(Handle); Parent != Parents.end()) {
    // The parent is named only if it was loaded in this attempt; the boot manager itself has no
    // entry in Loads.
    if (const auto By = Loads.find(Parent->second); By != Loads.end()) {
      Started.StartedBy = By->second.File;
    }
  }
  // The size before the push is the index of the new entry, 0 for the first. An index stays valid
  // when the vector grows, where a pointer might not.
  ChainPlaces[Handle] = Current->Told.Chain.size();
  Current->Told.Chain.push_back(std::move(Started));
}

// The pointer holds only until the chain grows, so callers use it at once and do not keep it.
StartedImage *LaunchAttempts::Innermost() {
  if (Running.empty() || !Current) {
    return nullptr;
  }
  const auto Place = ChainPlaces.find(Running.back());
  return Place == ChainPlaces.end() ? nullptr : &Current->Told.Chain[Place->second];
}

void LaunchAttempts::SeeExit(const TraceRecord &Record) {
  // Running is a stack, so only the exit of its top entry counts. An exit of an image that was
  // never started here is ignored.
  if (Running.empty() || Running.back() != HandleOf(Record)) {
    return;
  }
  if (const auto Place = ChainPlaces.find(HandleOf(Record)); Place != ChainPlaces.end()) {
    Current->Told.Chain[Place->second].Returned = StatusOf(Record);
  }
  Running.pop_back();
  // With the stack empty, the option's own image has returned and control is back with the launch.
  // Its status becomes the attempt's, while nested returns go only to their chain entries.
  if (Running.empty()) {
    Current->Returned = true;
    Current->Told.Status = StatusOf(Record);
  }
}

void LaunchAttempts::See(const TraceRecord &Record) {
  const std::string &Kind = Record.Kind;
  // A new step ends the attempt of the step before. Step records seen while an image runs do not
  // get here, so they cannot cut its attempt short.
  if (Kind == "boot-flow-step" && Record["step"].is_number_unsigned() && Running.empty()) {
    Conclude();
    Step = Record["step"].get<unsigned>();
    return;
  }
  const bool Launch = Step == LaunchStep;
  const bool FastPath = Step == FastBootStep;
  if (!Launch && !FastPath) {
    return;
  }
  const bool Own = Running.empty();
  // Reads count only in the last step, with no image running and before BootCurrent is written.
  // They return here even when they begin nothing.
  if (Kind == TraceKind::VariableRead && Launch && Own && !ReadyToBoot) {
    SeeLaunchRead(TextMember(Record, "name"));
    return;
  }
  if (Kind == TraceKind::VariableSet && Own && TextMember(Record, "name") == "BootCurrent") {
    const std::vector<std::uint8_t> Data = HexMember(Record, "data");
    ReadyToBoot = true;
    // The value is two bytes, low byte first: 03 00 gives 0x0003, hence Boot0003. In the last step
    // the option's read has already begun the attempt, so only the fast path begins one here.
    if (!Current && FastPath && Data.size() == 2) {
      Begin(BootOptionName(static_cast<std::uint16_t>(Data[0] | Data[1] << 8)),
            AttemptVia::FastPath);
    }
    return;
  }
  // The boot manager loads with the boot policy; other loads of the step
  // (drivers the fast path dispatches) are not the launch's.
  if (Kind == TraceKind::ImageLoad && Own && Record["boot-policy"] == false) {
    return;
  }
  if (Kind == TraceKind::ImageLoad && !Current && FastPath) {
    // The option is not known yet, so the name stays empty until the hand-off record below can
    // supply it.
    Begin("", AttemptVia::FastPath);
  }
  if (!Current) {
    return;
  }
  if (Kind == TraceKind::ImageLoad) {
    SeeLoad(Record);
  } else if (Kind == TraceKind::SecurityVerdict && !Own && Record["image"] == true) {
    // A verdict on what a running image loads is only remembered for the chain. It does not become
    // a refusal of the option, which the next branch records.
    LastVerdict = StatusOf(Record);
  } else if (Kind == TraceKind::SecurityVerdict && Own && Record["image"] == true) {
    std::optional<EFI_STATUS> Verdict = StatusOf(Record);
    LastVerdict = Verdict;
    if (Verdict && EFI_ERROR(*Verdict)) {
      Refusal Refused{ImageOf(Record), *Verdict, std::nullopt, TextMember(Record, "reason"),
                      std::nullopt};
      if (Record["signed"].is_boolean()) {
        Refused.Signed = Record["signed"].get<bool>();
      }
      if (Record["signer"].is_object()) {
        Refused.Signer = SignerIdentityText{Record["signer"].value("subject", ""),
                                            Record["signer"].value("sha256", "")};
      }
      Current->Told.Refusals.push_back(std::move(Refused));
    }
  } else if (Kind == TraceKind::Note && Own &&
             TextMember(Record, "what") == "network boot request" && Record["served"] == false) {
    Current->Told.UnservedRequests++;
  } else if (Kind == TraceKind::FileOpen && Innermost() != nullptr) {
    const std::optional<EFI_STATUS> Status = StatusOf(Record);
    std::string Opened = TextMember(Record, "path");
    if (Status && EFI_ERROR(*Status)) {
      Opened += " (" + StatusText(*Status) + ")";
    }
    std::vector<std::string> &List = Innermost()->Opened;
    // Only repeats in a row are folded: opening A, A, B, A is listed as A, B, A, which keeps the
    // order of what the image tried.
    if (List.empty() || List.back() != Opened) {
      List.push_back(std::move(Opened));
    }
  } else if (Kind == TraceKind::Console && Record["stream"].is_string() && Innermost() != nullptr) {
    // A cursor move or a cleared screen ends a line as a line feed does.
    Innermost()->Written += Record["op"] == "output" ? TextMember(Record, "text") : "\n";
  } else if (Kind == TraceKind::ImageStart) {
    SeeStart(Record);
  } else if (Kind == "image-exit") {
    SeeExit(Record);
  } else if (Kind == TraceKind::OsHandoff) {
    LaunchedImage Image = ImageOf(Record);
    // The digest is taken from the load of the same file, matched by path and file hash. Without a
    // match the hand-off record's own value stays.
    for (const auto &[Handle, Loaded] : Loads) {
      if (Loaded.Path == Image.Path && Loaded.FileSha256 == Image.FileSha256) {
        Image.Authenticode = Loaded.Authenticode;
      }
    }
    Current->Told.TookControl = Image;
    // Fills in the option of an attempt that began with a bare load, and StoredName with it, so
    // that Conclude can find the description.
    if (Current->Told.Option.empty() && Record["boot-current"].is_number_unsigned()) {
      Current->Told.Option = BootOptionName(Record["boot-current"].get<std::uint16_t>());
      Current->StoredName = Current->Told.Option;
    }
  }
}

std::vector<OptionAttempt> LaunchAttempts::Finish() {
  // The last attempt may have no later step record to close it. The list is moved out, so this is
  // the final call on the object.
  Conclude();
  return std::move(Tried);
}

} // namespace hostdxe::tool
