// SPDX-License-Identifier: MIT
#include "tools/hostdxe/BootReport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "common/ModuleGlobals.h"
#include "common/Pool.h"
#include "devicepath/DevicePathText.h"
#include "devicepath/DevicePathUtilities.h"
#include "host/core/Platform.h"
#include "host/machine/MachineFile.h"
#include "tools/hostdxe/BootStoryText.h"
#include "tools/hostdxe/DevicePathInput.h"
#include "tools/hostdxe/Names.h"
#include "tools/hostdxe/StoredOption.h"
#include "tools/hostdxe/TraceLines.h"

namespace hostdxe::tool {

namespace {

// Condenses a finished run into a BootReport and renders that as text or JSON. SummarizeBoots
// walks the boots in order, joins each with its story, capsule events, fast-boot outcome and
// hand-off record, and then derives the overall result from the last boot. PrintReport and
// ReportJson work from the finished report alone and share DetailText, so both word the end of a
// boot alike. The GUID here is the namespace in which the booted option is looked up for its
// description.
constexpr EFI_GUID GlobalVariableGuid = EFI_GLOBAL_VARIABLE;

// The attempt of a boot's story that took control, if any.
const OptionAttempt *TookControl(const BootStory &Story) {
  for (const OptionAttempt &Attempt : Story.Tried) {
    if (Attempt.TookControl) {
      // The pointer refers into Story, so it is valid only while that story stays where it is.
      return &Attempt;
    }
  }
  return nullptr;
}

// The hand-off as the trace gives it, for a loader no attempt of the
// story started (one booted outside the launch).
LaunchedImage HandoffImage(const TraceRecord &Handoff) {
  LaunchedImage Image;
  Image.Path = HexPathText(TextMember(Handoff, "path"));
  Image.File = FileOfPathText(Image.Path);
  Image.FileSha256 = TextMember(Handoff, "sha256");
  return Image;
}

EFI_STATUS StatusOf(const TraceRecord &Record) {
  // A record without an unsigned status reads as EFI_DEVICE_ERROR, so CapsuleLines words it as
  // refused and not as a success.
  return Record["status"].is_number_unsigned() ? Record["status"].get<EFI_STATUS>()
                                               : EFI_DEVICE_ERROR;
}

// One line per capsule event of a boot, in the order they happened.
std::vector<std::string> CapsuleLines(const RunResult &Result, unsigned Boot) {
  std::vector<std::string> Lines;
  for (const TraceRecord &Note : Result.Events.Find(TraceKind::Note)) {
    if (Note.Boot != Boot) {
      continue;
    }
    const std::string What = TextMember(Note, "what");
    if (What == "UpdateCapsule") {
      const EFI_STATUS Status = StatusOf(Note);
      // dump() gives the member's JSON text without a conversion to a fixed type: a capsules value
      // of 2 reads "kept 2 capsule(s) for the next boot".
      Lines.push_back(
          "UpdateCapsule: " +
          (Status == EFI_SUCCESS
               ? std::string("kept ") + Note["capsules"].dump() + " capsule(s) for the next boot"
               : "refused, " + StatusText(Status) + ": " + TextMember(Note, "reason")));
    } else if (What == "capsule delivered") {
      Lines.push_back("capsule " + TextMember(Note, "guid") + " (" + Note["size"].dump() +
                      " bytes, " + Note["payloads"].dump() + " payload(s)) delivered");
    } else if (What == "capsule problem") {
      Lines.push_back("capsule not taken: " + TextMember(Note, "reason"));
    } else if (What == "capsule payload") {
      const EFI_STATUS Status = StatusOf(Note);
      std::string Line =
          "capsule " + Note["capsule"].dump() + " payload " + Note["payload"].dump() + " for " +
          GuidText(TextMember(Note, "image_type")) + " index " + Note["image_index"].dump() + ": ";
      if (Status == EFI_SUCCESS) {
        Line += "written";
      } else {
        Line += "refused, " + StatusText(Status);
        if (!TextMember(Note, "abort").empty()) {
          Line += " (" + TextMember(Note, "abort") + ")";
        }
      }
      Lines.push_back(Line);
    }
  }
  return Lines;
}

} // namespace

std::string DevicePathText(const std::vector<std::uint8_t> &Path) {
  return PathText(Path);
}

// Attributes (4), FilePathListLength (2), then the terminated UCS-2
// description, all inside the option.
std::string LoadOptionDescription(const std::vector<std::uint8_t> &Option) {
  std::u16string Description;
  // The text starts at offset 4 + 2 = 6. Each character is two bytes, low byte first, so 0x55 0x00
  // gives 0x0055, the letter U. Testing Offset + 1 keeps both reads inside the option, and a
  // single byte left over at the end is ignored.
  for (std::size_t Offset = 6; Offset + 1 < Option.size(); Offset += 2) {
    char16_t Character = static_cast<char16_t>(Option[Offset] | (Option[Offset + 1] << 8));
    if (Character == 0) {
      return Ucs2ToUtf8(Description.c_str());
    }
    Description.push_back(Character);
  }
  // The option ended before a terminator, so the characters collected so far are dropped instead
  // of being returned as a description that may be cut short.
  return "";
}

BootReport SummarizeBoots(const machine::MachineDescription &Machine, const RunResult &Result,
                          const VariableStore &Store) {
  // Paths are converted by the firmware's own code, which takes its pool
  // from a host platform's boot services.
  Platform Host;
  // Has to run before any path is turned into text below, and Host has to outlive those
  // conversions.
  InitializeModuleGlobals(nullptr, Host.SystemTable());
  BootReport Report;
  std::vector<BootStory> Stories = TellBoots(Result.Events.Records());
  for (const BootSummary &Boot : Result.Boots) {
    // Boot numbers count from 1 and BootModes from 0. With three modes listed, boot 2 takes
    // BootModes[1], and boot 4 falls back to the firmware's general boot mode.
    EFI_BOOT_MODE Mode = Boot.Number >= 1 && Boot.Number <= Machine.BootModes.size()
                             ? Machine.BootModes[Boot.Number - 1]
                             : Machine.Firmware.BootMode;
    // A boot that capsules were delivered to came up as a flash update.
    for (const TraceRecord &Note : Result.Events.Find(TraceKind::Note)) {
      if (Note.Boot == Boot.Number && Note["what"] == "capsule delivered") {
        Mode = BOOT_ON_FLASH_UPDATE;
      }
    }
    const std::string_view ModeName = machine::BootModeToName(Mode);
    BootLine Line;
    Line.Number = Boot.Number;
    // When BootModeToName gives an empty name, the wording from BootModeName fills this field too,
    // so it is not left blank.
    Line.BootMode = ModeName.empty() ? BootModeName(Mode) : std::string(ModeName);
    Line.BootModeText = BootModeName(Mode);
    Line.Outcome = std::string(BootOutcomeName(Boot.Outcome));
    Line.Detail = Boot.Detail;
    Line.FastBoot = platform::FastBootOutcomeOf(Result.Events, Boot.Number);
    Line.Capsules = CapsuleLines(Result, Boot.Number);
    for (BootStory &Story : Stories) {
      if (Story.Boot == Boot.Number) {
        // TellBoots returns one story per boot number, so this one can be moved out. It must be in
        // Line before the hand-off step below, where TookControl searches Line.Story.
        Line.Story = std::move(Story);
      }
    }
    if (Boot.Outcome == BootOutcome::OsHandoff) {
      for (const TraceRecord &Handoff : Result.Events.Find(TraceKind::OsHandoff)) {
        if (Handoff.Boot == Boot.Number && Handoff["path"].is_string()) {
          const OptionAttempt *Booted = TookControl(Line.Story);
          // The image found by the story's own attempt is preferred and is copied, which leaves
          // the story whole for printing. The raw trace record is used only when no attempt took
          // control.
          Line.Loader = Booted != nullptr ? *Booted->TookControl : HandoffImage(Handoff);
          if (Handoff["boot-current"].is_number_unsigned()) {
            Line.LoaderOption = Handoff["boot-current"].get<std::uint16_t>();
          }
        }
      }
    }
    // Observed is still at its defaults here. Until it is filled in, ObservationLines adds no
    // lines for the boot.
    Report.Boots.push_back(std::move(Line));
    // Only the three reset outcomes raise the count; a boot that returned, crashed or handed off
    // to an OS does not.
    if (Boot.Outcome == BootOutcome::ColdReset || Boot.Outcome == BootOutcome::WarmReset ||
        Boot.Outcome == BootOutcome::PlatformReset) {
      Report.Resets++;
    }
  }
  Report.Store = ReadStoreNotes(Result.Events);
  // Last() is called only when there is a boot. The null pointer carries the case of an empty run
  // through the tests below.
  const BootSummary *Last = Result.Boots.empty() ? nullptr : &Result.Last();
  Report.Booted = Last != nullptr && Last->Outcome == BootOutcome::OsHandoff;
  // The first case that holds wins. A last boot that returned reads "nothing bootable" even with
  // LimitReached set, while a last boot that ended in a reset reads "boot limit reached" when the
  // limit was hit, and otherwise shows its outcome name.
  Report.Result = Report.Booted                            ? "booted"
                  : Last == nullptr                        ? "no boot ran"
                  : Last->Outcome == BootOutcome::Returned ? "nothing bootable"
                  : Result.LimitReached                    ? "boot limit reached"
                                        : std::string(BootOutcomeName(Last->Outcome));
  // A boot the host could not run, or that crashed or ran out of time,
  // says why on the last line too (--quiet prints only that line).
  if (Last != nullptr &&
      (Last->Outcome == BootOutcome::Failed || Last->Outcome == BootOutcome::Crashed ||
       Last->Outcome == BootOutcome::TimedOut)) {
    Report.Why = Last->Detail;
  }
  // The rest describes what was booted. Without a hand-off BootCurrent stays unset, and ReportJson
  // writes null for the description and the device path.
  if (!Report.Booted) {
    return Report;
  }
  auto Handoffs = Result.Events.Find(TraceKind::OsHandoff);
  if (Handoffs.empty()) {
    return Report;
  }
  const TraceRecord &Handoff = Handoffs.back();
  Report.DevicePathText = DevicePathText(ParseHexBytes(Handoff["path"].get<std::string>()));
  if (Handoff["boot-current"].is_number()) {
    std::uint16_t Number = Handoff["boot-current"].get<std::uint16_t>();
    Report.BootCurrent = Number;
    std::string Name = BootOptionName(Number);
    // The description comes from the store passed in, not from the trace, so it stays empty when
    // that store does not hold the option.
    if (auto Option = Store.Find(std::u16string(Name.begin(), Name.end()), GlobalVariableGuid)) {
      Report.Description = LoadOptionDescription(Option->Data);
    }
  }
  return Report;
}

// How a boot ended, after its outcome: the loader that took control (by
// its file and the digest db lists), or what the runner said. A loader that
// ran (--run-loaders) ends the boot by calling ExitBootServices: the runner
// says which image called it and when, and that is kept.
static std::string DetailText(const BootLine &Boot) {
  if (!Boot.Loader) {
    return Boot.Detail;
  }
  std::string Text = "OS loader " + ImageWords(*Boot.Loader) + " took control";
  if (Boot.LoaderOption) {
    Text += " (" + BootOptionName(*Boot.LoaderOption) + ")";
  }
  // With a loader present the runner's detail is normally replaced by the loader's words. Only a
  // detail with this prefix is appended, giving "OS loader ... took control (...):
  // exit-boot-services by ...".
  if (Boot.Detail.starts_with("exit-boot-services by ")) {
    Text += ": " + Boot.Detail;
  }
  return Text;
}

// The boot's first line: its mode, how it ended and why.
static std::string BootHeadline(const BootLine &Boot) {
  std::string Line =
      "boot " + std::to_string(Boot.Number) + " (" + Boot.BootModeText + "): " + Boot.Outcome;
  if (const std::string Detail = DetailText(Boot); !Detail.empty()) {
    Line += ": " + Detail;
  }
  if (Boot.FastBoot) {
    Line += "; " + Boot.FastBoot->Describe();
  }
  return Line;
}

void PrintReport(const BootReport &Report, std::ostream &Out, bool Quiet) {
  // Quiet swaps in an empty list, which skips the whole per-boot part. Both arms yield a temporary
  // vector, so the normal case loops over a copy that lives until the loop ends.
  for (const BootLine &Boot : Quiet ? std::vector<BootLine>{} : Report.Boots) {
    Out << BootHeadline(Boot) << '\n';
    for (const std::string &Line : Boot.Capsules) {
      Out << "  " << Line << '\n';
    }
    for (const std::string &Line : StoryLines(Boot.Story)) {
      Out << "  " << Line << '\n';
    }
    for (const std::string &Line : ObservationLines(Boot.Observed)) {
      Out << "  " << Line << '\n';
    }
  }
  for (const std::string &Line :
       Quiet ? std::vector<std::string>{} : StoreNoteLines(Report.Store)) {
    Out << Line << '\n';
  }
  // A loader can take control without a boot-current number in its hand-off record, so being
  // booted and having an option number are tested separately.
  if (Report.Booted && Report.BootCurrent) {
    Out << "booted " << BootOptionName(*Report.BootCurrent) << ": " << Report.Description << ": "
        << Report.DevicePathText << '\n';
  } else if (Report.Booted) {
    Out << "booted an OS loader without a boot option: " << Report.DevicePathText << '\n';
  } else {
    Out << "nothing booted: " << Report.Result << (Report.Why.empty() ? "" : ": " + Report.Why)
        << '\n';
  }
}

nlohmann::json ReportJson(const BootReport &Report) {
  nlohmann::json Boots = nlohmann::json::array();
  for (const BootLine &Boot : Report.Boots) {
    nlohmann::json Entry = {
        {"boot", Boot.Number},
        {"boot_mode", Boot.BootMode},
        {"outcome", Boot.Outcome},
        {"detail", DetailText(Boot)},
        {"loader", Boot.Loader ? ImageJson(*Boot.Loader) : nlohmann::json(nullptr)},
        {"loader_option", Boot.LoaderOption ? nlohmann::json(BootOptionName(*Boot.LoaderOption))
                                            : nlohmann::json(nullptr)}};
    // update() overwrites keys that already exist, so a member added to StoryJson or
    // ObservationJson must not reuse a name set earlier in Entry unless it is meant to replace it.
    Entry.update(StoryJson(Boot.Story));
    Entry["capsules"] = Boot.Capsules;
    Entry.update(ObservationJson(Boot.Observed));
    // Set to null first so that the key exists for a machine without fast boot as well. When the
    // fast path was taken, refused_at is null and text still describes the outcome.
    Entry["fast_boot"] = nullptr;
    if (Boot.FastBoot) {
      Entry["fast_boot"] = {{"taken", Boot.FastBoot->Taken},
                            {"refused_at", Boot.FastBoot->Taken
                                               ? nlohmann::json(nullptr)
                                               : nlohmann::json(Boot.FastBoot->Where)},
                            {"text", Boot.FastBoot->Describe()}};
    }
    Boots.push_back(std::move(Entry));
  }
  nlohmann::json Out = {
      {"result", Report.Result},
      {"boots", Boots},
      {"boot_current", Report.BootCurrent ? nlohmann::json(BootOptionName(*Report.BootCurrent))
                                          : nlohmann::json(nullptr)},
      {"description", Report.Booted ? nlohmann::json(Report.Description) : nlohmann::json(nullptr)},
      {"device_path",
       Report.Booted ? nlohmann::json(Report.DevicePathText) : nlohmann::json(nullptr)},
      {"resets", Report.Resets}};
  AddStoreNotesJson(Report.Store, Out);
  return Out;
}

} // namespace hostdxe::tool
