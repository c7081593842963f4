// SPDX-License-Identifier: MIT
#include "tools/hostdxe/BootStoryText.h"

#include "tools/hostdxe/Names.h"
#include "tools/hostdxe/StoredOption.h"

namespace hostdxe::tool {

namespace {

// Turns a finished BootStory into report lines (StoryLines) and into JSON (StoryJson). Both go
// through the same small helpers for outcome, kind of change, refusal reason and image, so much of
// the wording is shared and a changed phrase can change both outputs. The story is taken by const
// reference and the only static data is constant, so calls are independent and need no order.
// Optional fields that are unset mostly drop their words from the report, while the JSON keeps the
// key and gives null.
struct OutcomeWords {
  AttemptOutcome Outcome;
  const char *Words;
};

// The outcome of an attempt as the report and --json say it.
constexpr OutcomeWords Outcomes[] = {
    {AttemptOutcome::TookControl, "took control"},
    {AttemptOutcome::Returned, "returned"},
    {AttemptOutcome::Refused, "refused by Secure Boot"},
    {AttemptOutcome::LoadedNotStarted, "loaded but not started"},
    {AttemptOutcome::Running, "started; the boot ended while it ran"},
    {AttemptOutcome::NoServer, "no network boot server answered"},
    {AttemptOutcome::NotFound, "not found on any device"},
    {AttemptOutcome::LoadFailed, "could not be loaded"},
    {AttemptOutcome::SkippedInactive, "skipped: inactive"},
    {AttemptOutcome::NothingLoaded, "skipped: nothing to load"},
};

// Pairs each kind of change with the verb that opens its report line and that fills "change" in
// the JSON.
struct ChangeWords {
  ChangeKind Kind;
  const char *Words;
};

// The lookup goes by the Kind field, so the rows may stand in any order, but a new ChangeKind
// needs a row here or it reads as plain "changed".
constexpr ChangeWords Changes[] = {
    {ChangeKind::Created, "created"},     {ChangeKind::Renamed, "renamed"},
    {ChangeKind::Rewritten, "rewritten"}, {ChangeKind::Deleted, "deleted"},
    {ChangeKind::Activated, "activated"}, {ChangeKind::Deactivated, "deactivated"},
    {ChangeKind::Changed, "changed"},     {ChangeKind::Kept, "kept"},
};

// Scans the table for the first matching row. The result is also the "outcome" value in the JSON,
// so rewording a row changes what readers of --json must match.
std::string OutcomeText(AttemptOutcome Outcome) {
  for (const OutcomeWords &Entry : Outcomes) {
    if (Entry.Outcome == Outcome) {
      return Entry.Words;
    }
  }
  // Reached only by a value that has no row in Outcomes.
  return "unknown";
}

// Same linear lookup as OutcomeText, but a kind without a row falls back to the general word and
// not to "unknown".
std::string ChangeText(ChangeKind Kind) {
  for (const ChangeWords &Entry : Changes) {
    if (Entry.Kind == Kind) {
      return Entry.Words;
    }
  }
  return "changed";
}

// Gives a suffix with its own leading space, so StoryLines can append it straight after the quoted
// description. BootOrder is the ordinary way and adds nothing.
std::string ViaText(AttemptVia Via) {
  switch (Via) {
  case AttemptVia::BootNext:
    return " (BootNext)";
  case AttemptVia::FastPath:
    return " (fast path)";
  case AttemptVia::BootOrder:
    break;
  }
  return "";
}

// Why Secure Boot refused an image: the verifier's reason when the boot
// gave one, else only what the image's headers say.
std::string RefusalReason(const Refusal &Refused) {
  // The verifier's own words win over the guess from Signed. With neither, the result is empty,
  // and callers test for that to leave out the separator.
  if (!Refused.Reason.empty()) {
    return Refused.Reason;
  }
  // The first test asks whether Signed is known at all, the second reads its value; an unset
  // Signed must not be reported as "not signed".
  if (Refused.Signed) {
    return *Refused.Signed ? "signed, but not by a signer db trusts" : "not signed";
  }
  return "";
}

// What the attempt came to, in the words of its line.
std::string AttemptOutcomeText(const OptionAttempt &Attempt) {
  std::string Text = OutcomeText(Attempt.Outcome);
  // Only these two outcomes carry a status worth showing. The load error follows it, so a failed
  // load reads "could not be loaded (STATUS): reason", and either part may be absent.
  if (Attempt.Outcome == AttemptOutcome::Returned ||
      Attempt.Outcome == AttemptOutcome::LoadFailed) {
    if (Attempt.Status) {
      Text += " (" + StatusText(*Attempt.Status) + ")";
    }
    if (!Attempt.LoadError.empty()) {
      Text += ": " + Attempt.LoadError;
    }
  } else if (Attempt.Outcome == AttemptOutcome::NoServer) {
    Text += " (" + std::to_string(Attempt.UnservedRequests) + " request(s))";
  }
  // Here Text already holds the whole outcome and becomes the end of a longer sentence, so this
  // step must come last. With one refusal and a fallback that took control: "refused by Secure
  // Boot, then fell back to \EFI\BOOT\BOOTX64.EFI, which took control". FellBack alone is not
  // enough, as Started is dereferenced.
  if (Attempt.Started && Attempt.FellBack) {
    Text = std::string(Attempt.Refusals.empty() ? "" : "refused by Secure Boot, then ") +
           "fell back to " + Attempt.Started->File + ", which " + Text;
  }
  return Text;
}

// Builds one line from the image's file, the reason if there is one, and the status. Signer and
// digest are appended only when known. With no reason the line reads "refused FILE: (STATUS)".
std::string RefusalLine(const Refusal &Refused) {
  std::string Line = "refused " + Refused.Image.File;
  const std::string Why = RefusalReason(Refused);
  Line += ": " + (Why.empty() ? "" : Why + " ") + "(" + StatusText(Refused.Status) + ")";
  if (Refused.Signer) {
    Line += "; signer " + Refused.Signer->Subject + ", SHA-256 " + Refused.Signer->Sha256;
  }
  if (!Refused.Image.Authenticode.empty()) {
    Line += "; its Authenticode SHA-256 " + Refused.Image.Authenticode +
            " (hostdxe esl --hash takes it)";
  }
  return Line;
}

// Name must bring its own colon and space. An unset order prints "(none)", while an order that is
// present goes to OrderText even when it has no entries.
std::string OrderLine(const char *Name, const std::optional<std::vector<std::uint16_t>> &Order) {
  return std::string(Name) + (Order ? OrderText(*Order) : std::string("(none)"));
}

// Lists what became of BootOrder, entry by entry, and then of BootNext. StoryLines puts the result
// after the attempts.
std::vector<std::string> OrderChangeLines(const BootStory &Story) {
  std::vector<std::string> Lines;
  // Nothing is said when the variable was absent both before and after. If it existed on either
  // side the line appears, with "(unchanged)" when no change was recorded.
  if (Story.BootOrder || Story.BootOrderLeft) {
    Lines.push_back(OrderLine("BootOrder as left: ", Story.BootOrderLeft) +
                    (Story.OrderChanges.empty() ? " (unchanged)" : ""));
  }
  // Options created in this boot join the order as a matter of course: one
  // line names them all.
  std::vector<std::uint16_t> Created;
  // First pass: an added entry with a Why counts as an option created in this boot and is gathered
  // here. The second pass must skip by the same condition, or the option would be listed twice.
  for (const OrderChange &Change : Story.OrderChanges) {
    if (Change.What == OrderChange::Added && !Change.Why.empty()) {
      Created.push_back(Change.Number);
    }
  }
  if (!Created.empty()) {
    Lines.push_back("  added the options created in this boot: " + OrderText(Created));
  }
  for (const OrderChange &Change : Story.OrderChanges) {
    const std::string Name = BootOptionName(Change.Number);
    if (Change.What == OrderChange::Added && !Change.Why.empty()) {
      continue;
    }
    // An Added entry that gets this far has no Why, so it stands on a line of its own. Reordered
    // concerns the whole list, so its Number is not printed.
    switch (Change.What) {
    case OrderChange::Dropped:
      Lines.push_back("  dropped " + Name + ": " + Change.Why);
      break;
    case OrderChange::RepeatDropped:
      Lines.push_back("  dropped a repeated " + Name);
      break;
    case OrderChange::Added:
      Lines.push_back("  added " + Name);
      break;
    case OrderChange::Reordered:
      Lines.push_back("  reordered");
      break;
    }
  }
  // BootNext was there at the start and is gone at the end. The line says it was tried first only
  // if an attempt in Tried came through BootNext; otherwise it reports just the deletion.
  if (Story.BootNext && !Story.BootNextLeft) {
    bool Tried = false;
    for (const OptionAttempt &Attempt : Story.Tried) {
      Tried = Tried || Attempt.Via == AttemptVia::BootNext;
    }
    Lines.push_back("BootNext as left: (none): " + OrderText(*Story.BootNext) +
                    (Tried ? " was tried first and deleted" : " was deleted"));
  } else if (Story.BootNextLeft && Story.BootNext != Story.BootNextLeft) {
    // Also covers a BootNext that was unset at the start, since an unset optional differs from a
    // set one. An unchanged BootNext gives no line.
    Lines.push_back(OrderLine("BootNext as left: ", Story.BootNextLeft));
  }
  return Lines;
}

// Puts the kind, option and description first, then the paths that suit the kind, then the
// reasons. For example: created Boot0003 "debian": PATH: WHY.
std::string ChangeLine(const OptionChange &Change) {
  std::string Line =
      ChangeText(Change.Kind) + " " + Change.Option + " \"" + Change.Description + "\"";
  // A rewrite needs both paths and a deletion has only the old one to show. Every other kind shows
  // the new path if it has one.
  if (Change.Kind == ChangeKind::Rewritten) {
    Line += ": " + Change.OldPath + " -> " + Change.NewPath;
  } else if (Change.Kind == ChangeKind::Deleted) {
    Line += " (" + Change.OldPath + ")";
  } else if (!Change.NewPath.empty()) {
    Line += ": " + Change.NewPath;
  }
  // Works on a copy, as up to three remarks may be added to the stored reason. Each one puts "; "
  // before itself only if something already stands there, so Why can be empty at any point without
  // leaving a stray separator.
  std::string Why = Change.Why;
  if (!Change.OldDescription.empty()) {
    Why += (Why.empty() ? "" : "; ") + std::string("was \"") + Change.OldDescription + "\"";
  }
  if (Change.NumberReused) {
    Why += (Why.empty() ? "" : "; ") + std::string("the number of the option deleted above");
  }
  if (Change.Step) {
    Why += (Why.empty() ? "" : "; ") + std::string("by step ") + StepText(*Change.Step);
  }
  return Why.empty() ? Line : Line + ": " + Why;
}

// Gives null for a variable that was not there, so a reader can tell it from one that was present,
// whose text OrderText gives.
nlohmann::json Optional(const std::optional<std::vector<std::uint16_t>> &Order) {
  return Order ? nlohmann::json(OrderText(*Order)) : nlohmann::json(nullptr);
}

// Each key is present for every refusal: "signed" is null when unknown, which differs from false,
// and "signer" starts as null and is replaced below when a signer was found.
nlohmann::json RefusalJson(const Refusal &Refused) {
  nlohmann::json Out = {
      {"image", ImageJson(Refused.Image)},
      {"status", StatusText(Refused.Status)},
      {"reason", RefusalReason(Refused)},
      {"signed", Refused.Signed ? nlohmann::json(*Refused.Signed) : nlohmann::json(nullptr)},
      {"signer", nullptr}};
  if (Refused.Signer) {
    Out["signer"] = {{"subject", Refused.Signer->Subject}, {"sha256", Refused.Signer->Sha256}};
  }
  return Out;
}

// "started \vmlinuz (Authenticode SHA-256 ...) by \EFI\BOOT\BOOTX64.EFI:
// allowed; returned EFI_ABORTED (0x...)"
std::string StartedLine(const StartedImage &Started) {
  std::string Line = "started " + ImageWords(Started.Image) + " by " +
                     (Started.StartedBy.empty() ? "the firmware" : Started.StartedBy);
  if (Started.Verdict) {
    // The image is in the chain because it started, so an error verdict here means it ran in spite
    // of the refusal. The opening bracket is part of both texts and is closed on the next line.
    Line += EFI_ERROR(*Started.Verdict) ? ": refused by Secure Boot but started (" : ": allowed (";
    Line += StatusText(*Started.Verdict) + ")";
  }
  if (Started.Returned) {
    Line += "; returned " + StatusText(*Started.Returned);
  }
  return Line;
}

// The separator is left out while the result is still empty, so "a" and "b" joined with ", " give
// "a, b", and no parts give an empty string.
std::string JoinedText(const std::vector<std::string> &Parts, const char *Between) {
  std::string Joined;
  for (const std::string &Part : Parts) {
    Joined += (Joined.empty() ? "" : Between) + Part;
  }
  return Joined;
}

// An empty StartedBy stands for the firmware and becomes null here, where StartedLine writes "the
// firmware". The raw console text in Written is not passed on, only the complaints taken from it.
nlohmann::json StartedJson(const StartedImage &Started) {
  return {{"image", ImageJson(Started.Image)},
          {"opened", Started.Opened},
          {"said", Started.Complaints},
          {"started_by",
           Started.StartedBy.empty() ? nlohmann::json(nullptr) : nlohmann::json(Started.StartedBy)},
          {"verdict", Started.Verdict ? nlohmann::json(StatusText(*Started.Verdict))
                                      : nlohmann::json(nullptr)},
          {"returned", Started.Returned ? nlohmann::json(StatusText(*Started.Returned))
                                        : nlohmann::json(nullptr)}};
}

nlohmann::json AttemptJson(const OptionAttempt &Attempt) {
  // Made as an explicit array because a default json value is null; an attempt without refusals
  // must give [] and not null.
  nlohmann::json Refusals = nlohmann::json::array();
  for (const Refusal &Refused : Attempt.Refusals) {
    Refusals.push_back(RefusalJson(Refused));
  }
  nlohmann::json Chain = nlohmann::json::array();
  for (const StartedImage &Started : Attempt.Chain) {
    Chain.push_back(StartedJson(Started));
  }
  std::string Reason;
  // Several images may have been refused for one option; the last one supplies the short reason,
  // and the full list stays under "refusals". Status is the fallback for the remaining outcomes,
  // and without it the reason is an empty string.
  if (Attempt.Outcome == AttemptOutcome::Refused && !Attempt.Refusals.empty()) {
    Reason = RefusalReason(Attempt.Refusals.back());
    Reason += (Reason.empty() ? "" : ", ") + StatusText(Attempt.Refusals.back().Status);
  } else if (Attempt.Outcome == AttemptOutcome::NoServer) {
    Reason = std::to_string(Attempt.UnservedRequests) + " request(s)";
  } else if (Attempt.Status) {
    Reason = StatusText(*Attempt.Status);
  }
  // These names have no brackets or leading space, and BootOrder is spelled out, so ViaText cannot
  // be used here.
  const char *Via = Attempt.Via == AttemptVia::BootNext   ? "BootNext"
                    : Attempt.Via == AttemptVia::FastPath ? "fast path"
                                                          : "BootOrder";
  return {{"option", Attempt.Option},
          {"description", Attempt.Description},
          {"via", Via},
          {"outcome", OutcomeText(Attempt.Outcome)},
          {"reason", Reason},
          {"paths", Attempt.Paths},
          {"refusals", Refusals},
          {"started", Attempt.Started ? ImageJson(*Attempt.Started) : nlohmann::json(nullptr)},
          {"fell_back", Attempt.FellBack},
          {"took_control",
           Attempt.TookControl ? ImageJson(*Attempt.TookControl) : nlohmann::json(nullptr)},
          {"chain", Chain}};
}

nlohmann::json OrderChangeJson(const OrderChange &Change) {
  // Indexed directly by OrderChange::Kind, so the strings must keep the enum's order: Dropped is
  // 0, Added 1, RepeatDropped 2, Reordered 3. A new enumerator needs its string at the same
  // position.
  static const char *Kinds[] = {"dropped", "added", "repeat-dropped", "reordered"};
  return {{"change", Kinds[Change.What]},
          {"option", Change.What == OrderChange::Reordered
                         ? nlohmann::json(nullptr)
                         : nlohmann::json(BootOptionName(Change.Number))},
          {"why", Change.Why}};
}

} // namespace

// Prefers the Authenticode digest in full, since that one can be compared with db and dbx. The
// file digest is only a hint and is cut to its first 16 characters; with neither known, the file
// name stands alone.
std::string ImageWords(const LaunchedImage &Image) {
  if (!Image.Authenticode.empty()) {
    return Image.File + " (Authenticode SHA-256 " + Image.Authenticode + ")";
  }
  if (!Image.FileSha256.empty()) {
    return Image.File + " (file SHA-256 " + Image.FileSha256.substr(0, 16) + "...)";
  }
  return Image.File;
}

nlohmann::json ImageJson(const LaunchedImage &Image) {
  // An empty digest means unknown, and null says so more plainly than an empty string.
  auto Hex = [](const std::string &Text) {
    return Text.empty() ? nlohmann::json(nullptr) : nlohmann::json(Text);
  };
  return {{"path", Image.Path},
          {"file", Image.File},
          {"sha256", Hex(Image.FileSha256)},
          {"authenticode_sha256", Hex(Image.Authenticode)}};
}

// Sets the order of the report: the boot variables as read, Secure Boot, option changes, attempts
// with their refusals and started images, the variables as left, and last the kept variables.
// Deeper indentation ties a line to the one above it.
std::vector<std::string> StoryLines(const BootStory &Story) {
  std::vector<std::string> Lines;
  Lines.push_back(OrderLine("BootOrder as read: ", Story.BootOrder) +
                  (Story.BootNext ? "; BootNext: " + OrderText(*Story.BootNext) : std::string()));
  // Only the value 1 counts as on. When the firmware did not set the variable, the line is left
  // out and no state is claimed.
  if (Story.SecureBoot) {
    Lines.push_back(std::string("Secure Boot: ") +
                    (*Story.SecureBoot == 1 ? "on: images are verified against db and dbx"
                                            : "off: images run unchecked"));
  }
  for (const OptionChange &Change : Story.Changes) {
    Lines.push_back(ChangeLine(Change));
  }
  for (const OptionAttempt &Attempt : Story.Tried) {
    Lines.push_back("tried " + Attempt.Option + " \"" + Attempt.Description + "\"" +
                    ViaText(Attempt.Via) + ": " + AttemptOutcomeText(Attempt));
    // Each image refused, under the attempt it belongs to.
    for (const Refusal &Refused : Attempt.Refusals) {
      Lines.push_back("  " + RefusalLine(Refused));
    }
    // With loaders run: each image that started, and who started it.
    for (const StartedImage &Started : Attempt.Chain) {
      Lines.push_back("  " + StartedLine(Started));
      if (!Started.Opened.empty()) {
        Lines.push_back("    it opened " + JoinedText(Started.Opened, ", "));
      }
      if (!Started.Complaints.empty()) {
        Lines.push_back("    it said: " + JoinedText(Started.Complaints, " | "));
      }
    }
  }
  // The returned vector lives until the loop ends, so its strings can be moved out instead of
  // copied.
  for (std::string &Line : OrderChangeLines(Story)) {
    Lines.push_back(std::move(Line));
  }
  for (const KeptVariable &Kept : Story.Kept) {
    // A created variable differs in both the verb and the closing remark: "created NAME: VALUE (it
    // was missing)", against "kept NAME: VALUE (as stored)".
    const bool Created = Kept.From == KeptVariable::Created;
    Lines.push_back((Created ? "created " : "kept ") + Kept.Name + ": " + Kept.Value +
                    (Created                                  ? " (it was missing)"
                     : Kept.From == KeptVariable::MachineFile ? " (as the machine file sets it)"
                                                              : " (as stored)"));
  }
  return Lines;
}

// Carries the same story as StoryLines, but as separate fields, and with empty arrays where the
// report would have no lines.
nlohmann::json StoryJson(const BootStory &Story) {
  nlohmann::json Tried = nlohmann::json::array();
  for (const OptionAttempt &Attempt : Story.Tried) {
    Tried.push_back(AttemptJson(Attempt));
  }
  nlohmann::json ChangeList = nlohmann::json::array();
  for (const OptionChange &Change : Story.Changes) {
    ChangeList.push_back(
        {{"option", Change.Option},
         {"change", ChangeText(Change.Kind)},
         {"description", Change.Description},
         {"old_path",
          Change.OldPath.empty() ? nlohmann::json(nullptr) : nlohmann::json(Change.OldPath)},
         {"new_path",
          Change.NewPath.empty() ? nlohmann::json(nullptr) : nlohmann::json(Change.NewPath)},
         {"why", Change.Why},
         {"was", Change.OldDescription.empty() ? nlohmann::json(nullptr)
                                               : nlohmann::json(Change.OldDescription)},
         {"number_reused", Change.NumberReused},
         {"step", Change.Step ? nlohmann::json(*Change.Step) : nlohmann::json(nullptr)}});
  }
  nlohmann::json OrderChanges = nlohmann::json::array();
  for (const OrderChange &Change : Story.OrderChanges) {
    OrderChanges.push_back(OrderChangeJson(Change));
  }
  nlohmann::json Kept = nlohmann::json::array();
  for (const KeptVariable &Variable : Story.Kept) {
    // Indexed by KeptVariable::Origin, so the order must stay Stored, MachineFile, Created.
    static const char *Origins[] = {"store", "machine file", "created"};
    Kept.push_back({{"name", Variable.Name},
                    {"value", Variable.Value},
                    {"created", Variable.From == KeptVariable::Created},
                    {"from", Origins[Variable.From]}});
  }
  // The JSON library makes an object of a braced list when each element is a pair that starts with
  // a string. "secure_boot" is true only for the value 1, and null when the firmware did not set
  // it.
  return {{"boot_order", Optional(Story.BootOrder)},
          {"boot_next", Optional(Story.BootNext)},
          {"boot_order_left", Optional(Story.BootOrderLeft)},
          {"boot_next_left", Optional(Story.BootNextLeft)},
          {"order_changes", OrderChanges},
          {"secure_boot",
           Story.SecureBoot ? nlohmann::json(*Story.SecureBoot == 1) : nlohmann::json(nullptr)},
          {"tried", Tried},
          {"changes", ChangeList},
          {"kept", Kept}};
}

} // namespace hostdxe::tool
