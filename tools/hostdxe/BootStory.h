// SPDX-License-Identifier: MIT
//
// What one boot did with the boot options, told from its trace: the
// BootOrder and BootNext it found and left, whether Secure Boot was on,
// each option the launch tried and how that ended, each option the firmware
// created, renamed, rewrote or deleted with the likely reason, and the
// variables an OS tool writes that it kept. Everything comes from the
// platform's own records (the boot variables at the start, variable reads,
// writes and deletes, image loads with their statuses, Security2 verdicts,
// network requests, device paths installed, the hand-off), so it says what
// the drivers really did.
//
// This is the boot's data only; BootStoryText.h words it for the report
// and for --json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/core/Trace.h"
#include "uefi/Uefi.h"

namespace hostdxe::tool {

struct SignerIdentityText {
  std::string Subject; // RFC 2253
  std::string Sha256;  // AA:BB:...
};

// An image as the launch loaded it.
struct LaunchedImage {
  std::string Path;         // the device path loaded, as text
  std::string File;         // its last file-path node ("\EFI\debian\shimx64.efi"), or the path
  std::string FileSha256;   // of the file's bytes
  std::string Authenticode; // the SHA-256 Authenticode digest (what db and dbx list); "" unknown
};

// An image Secure Boot refused during an attempt, with the verifier's
// reason when the boot's inspector gave one.
struct Refusal {
  LaunchedImage Image;
  EFI_STATUS Status = EFI_ACCESS_DENIED;
  std::optional<bool> Signed;
  std::string Reason; // as `hostdxe verify` gives it
  std::optional<SignerIdentityText> Signer;
};

enum class AttemptOutcome {
  TookControl,      // an OS loader took control
  Returned,         // the image started and returned (Status)
  Refused,          // every image it would start was refused by Secure Boot
  LoadedNotStarted, // loaded, but not an application, or not started
  Running,          // started; the boot ended while it ran (a reset, a crash)
  NoServer,         // network boot: no server answered
  NotFound,         // nothing to load on any device
  LoadFailed,       // a load failed otherwise (Status)
  SkippedInactive,  // not active: the launch passes over it
  NothingLoaded,    // read, but nothing was loaded for it
};

// An image started through the firmware's image services while an
// attempt ran, when loaders run (hostdxe boot --run-loaders): the option's
// own image, and whatever it and the images it started had loaded and
// started in turn.
struct StartedImage {
  LaunchedImage Image;
  std::string StartedBy;              // the file of the image that loaded it; "" for the firmware
  std::optional<EFI_STATUS> Verdict;  // Security2's verdict on its load, when it gave one
  std::optional<EFI_STATUS> Returned; // its exit status, when it returned
  // The files opened while it ran ("\EFI\debian\grubx64.efi", with
  // " (STATUS)" when the open failed), and, when it failed or never
  // returned, the console lines it wrote that say something went wrong.
  std::vector<std::string> Opened;
  std::vector<std::string> Complaints;
  std::string Written; // what it wrote to the console, for the complaints
};

// How the launch came to try an option.
enum class AttemptVia { BootNext, BootOrder, FastPath };

struct OptionAttempt {
  std::string Option; // "Boot0005"
  std::string Description;
  AttemptVia Via = AttemptVia::BootOrder;
  AttemptOutcome Outcome = AttemptOutcome::NothingLoaded;
  std::optional<EFI_STATUS> Status; // what it returned, or why a load failed
  std::string LoadError;            // the image loader's reason for a failed load
  unsigned UnservedRequests = 0;
  std::vector<std::string> Paths; // every path the launch loaded for it, as text
  std::vector<Refusal> Refusals;
  // What the launch started for it, when it started anything; after a
  // refusal or a missing file this may be the removable-media fallback.
  std::optional<LaunchedImage> Started;
  // The image that took control last (the loader a started image handed on
  // to, or Started itself).
  std::optional<LaunchedImage> TookControl;
  // Started is not the first path the launch loaded for the option.
  bool FellBack = false;
  // The images started, in order, when loaders ran.
  std::vector<StartedImage> Chain;
};

// Kept: a Boot#### with lower-case digits beside the upper-case name of its
// number, which the firmware leaves as it is (it reads the lower-case name
// only when the upper-case one is missing).
enum class ChangeKind {
  Created,
  Renamed,
  Rewritten,
  Deleted,
  Activated,
  Deactivated,
  Changed,
  Kept
};

struct OptionChange {
  std::string Option;
  ChangeKind Kind = ChangeKind::Changed;
  std::string Description;
  std::string OldPath, NewPath;
  std::string Why;            // the likely reason, "" when none is told
  std::string OldDescription; // for a rename or rewrite that renamed
  std::optional<unsigned> Step;
  // A created option whose number a deleted one had earlier in this boot.
  bool NumberReused = false;
};

// How BootOrder (or BootNext) changed between the start and the end.
struct OrderChange {
  enum Kind { Dropped, Added, RepeatDropped, Reordered } What = Dropped;
  std::uint16_t Number = 0;
  std::string Why; // for a dropped entry: what became of its option
};

// A variable an OS tool may write that the boot kept or created.
struct KeptVariable {
  enum Origin { Stored, MachineFile, Created };
  std::string Name;
  std::string Value; // decoded, one line
  Origin From = Stored;
};

struct BootStory {
  unsigned Boot = 0;
  std::optional<std::vector<std::uint16_t>> BootOrder; // as found; nullopt: none
  std::optional<std::vector<std::uint16_t>> BootNext;
  std::optional<std::vector<std::uint16_t>> BootOrderLeft; // as the boot left it
  std::optional<std::vector<std::uint16_t>> BootNextLeft;
  std::vector<OrderChange> OrderChanges;
  // SecureBoot as the firmware set it this boot; nullopt when it did not.
  std::optional<std::uint8_t> SecureBoot;
  std::vector<OptionAttempt> Tried;
  std::vector<OptionChange> Changes;
  std::vector<KeptVariable> Kept;
};

// One story per boot in the records, in boot order. Device paths are
// converted by the firmware's code: the module globals must be set up.
std::vector<BootStory> TellBoots(const std::vector<TraceRecord> &Records);

} // namespace hostdxe::tool
