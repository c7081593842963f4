// SPDX-License-Identifier: MIT
#include "host/devices/platform/fastboot/FastBootOutcome.h"

#include <cstdio>
#include <string_view>

#include "host/devices/platform/fastboot/FastBootPlatform.h"

namespace hostdxe::platform {

namespace {

// Reduces one boot's trace records to a fast-boot outcome, and puts that outcome into a line of
// text. FastBootOutcomeOf gathers the step, POST code, end and policy records of the boot and
// tells apart a refused attempt, a taken fast path and an attempt that simply stopped. Describe
// then looks Where up among the preconditions first and, failing that, among the steps by
// position, so both tables have to match the numbering the recorder writes.
constexpr unsigned FastBootPostCode = 0xFB;

// The position is the step number minus one: step 4 is StepNames[3], CheckFastBootOrder. An entry
// inserted in the middle renames the steps after it.
constexpr std::string_view StepNames[] = {
    "CheckBootFlow",
    "CheckBootFlowMode",
    "ArmLastBootRecord",
    "CheckFastBootOrder",
    "WatchGopPlatformData",
    "FastConnectConsoles",
    "PublishHiiPackages",
    "RunPlatformInputSteps",
    "ConnectBootStorage",
    "ConnectNvmeControllers",
    "ConnectClass1Sub9Controllers",
    "CheckFastBootDevice",
    "RunConnectDoneSteps",
    "DispatchDrivers",
    "ReleaseReservedMemory",
    "NoOperation",
    "EnterBootFlowService",
    "LaunchFastBoot",
};

struct Precondition {
  std::uint64_t Where;
  std::string_view Text;
};

constexpr Precondition Preconditions[] = {
    {FAST_BOOT_END_NOT_ENABLED, "not enabled by the platform's policy"},
    {FAST_BOOT_END_NO_SETUP, "the Setup variable cannot be read"},
    {FAST_BOOT_END_BOOT_REQUEST, "a boot request (BootNext, or resume from hibernation)"},
    {FAST_BOOT_END_CAPSULE, "a capsule is waiting (capsule HOB or OsIndications)"},
    {FAST_BOOT_END_PLATFORM, "the platform's fast-boot condition (PCD 0x190) is set"},
    {FAST_BOOT_END_NO_SERVICE, "no fast-boot service"},
};

struct StatusName {
  EFI_STATUS Status;
  std::string_view Name;
};

constexpr StatusName StatusNames[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
    {EFI_ABORTED, "EFI_ABORTED"},
    {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
};

std::string StatusNameOf(EFI_STATUS Status) {
  for (const StatusName &Entry : StatusNames) {
    if (Entry.Status == Status) {
      return std::string(Entry.Name);
    }
  }
  // The longest text is 9 characters of prefix, 16 hex digits and the NUL, 26 in all, so 32 bytes
  // hold any 64-bit status.
  char Text[32];
  std::snprintf(Text, sizeof Text, "status 0x%llx", static_cast<unsigned long long>(Status));
  return Text;
}

} // namespace

std::string FastBootOutcome::Describe() const {
  if (Taken) {
    return "fast path";
  }
  for (const Precondition &Entry : Preconditions) {
    if (Entry.Where == Where) {
      return "fast boot refused: " + std::string(Entry.Text);
    }
  }
  // The lower bound keeps Where - 1 from wrapping at 0; 0 and numbers above 18 that match no
  // precondition get the last sentence.
  if (Where >= 1 && Where <= std::size(StepNames)) {
    return "fast boot refused: step " + std::to_string(Where) + " (" +
           std::string(StepNames[Where - 1]) + ") returned " + StatusNameOf(Status) +
           (Remembered ? "" : "; no earlier boot is remembered yet");
  }
  return "the fast boot attempt did not end (" + StatusNameOf(Status) + ")";
}

std::optional<FastBootOutcome> FastBootOutcomeOf(const Trace &Events, unsigned Boot) {
  bool Stepped = false;
  for (const TraceRecord &Record : Events.Find(FastBootStepKind)) {
    Stepped = Stepped || Record.Boot == Boot;
  }
  bool Launched = false;
  for (const TraceRecord &Record : Events.Find("post-code")) {
    Launched = Launched || (Record.Boot == Boot && Record["value"] == FastBootPostCode);
  }
  std::optional<FastBootOutcome> Outcome;
  // With several end records for one boot the last one wins.
  for (const TraceRecord &Record : Events.Find(FastBootEndKind)) {
    if (Record.Boot == Boot) {
      Outcome = FastBootOutcome{false, Record["where"].get<std::uint64_t>(),
                                Record["status"].get<EFI_STATUS>()};
    }
  }
  // Stays true when the boot has no policy record, so Describe adds no remark about a missing
  // earlier boot.
  bool Remembered = true;
  for (const TraceRecord &Record : Events.Find(FastBootPolicyKind)) {
    if (Record.Boot == Boot) {
      Remembered = Record["remembered"] == true;
    }
  }
  if (Outcome) {
    Outcome->Remembered = Remembered;
  }
  // An end record takes precedence over the POST code; only a boot without one can count as
  // launched.
  if (!Outcome && Stepped && Launched) {
    // The attempt never ended and POST code FBh went out: the remembered
    // boot took control.
    Outcome = FastBootOutcome{true, 0, EFI_SUCCESS};
  } else if (!Outcome && Stepped) {
    // Where 0 names no step, so this reads as an attempt that did not end.
    Outcome = FastBootOutcome{false, 0, EFI_ABORTED};
  }
  return Outcome;
}

} // namespace hostdxe::platform
