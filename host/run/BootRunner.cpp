// SPDX-License-Identifier: MIT
#include "host/run/BootRunner.h"

#include <stdexcept>

#include "host/run/BootEndRecord.h"
#include "host/run/BootInternals.h"

namespace hostdxe {

namespace {

// One row of the table that both name lookups search, so that a name written to a record reads
// back as the same outcome.
struct OutcomeName {
  BootOutcome Outcome;
  std::string_view Name;
};

// Each outcome and each name must appear once, since both searches stop at the first match. An
// outcome without a row would be written as "unknown", which OutcomeFromName does not accept.
constexpr OutcomeName OutcomeNames[] = {
    {BootOutcome::ColdReset, "cold-reset"},
    {BootOutcome::WarmReset, "warm-reset"},
    {BootOutcome::PlatformReset, "platform-reset"},
    {BootOutcome::PowerCut, "power-cut"},
    {BootOutcome::Shutdown, "shutdown"},
    {BootOutcome::OsHandoff, "os-handoff"},
    {BootOutcome::Halted, "halted"},
    {BootOutcome::Faulted, "faulted"},
    {BootOutcome::Returned, "returned"},
    {BootOutcome::NoBds, "no-bds"},
    {BootOutcome::Crashed, "crashed"},
    {BootOutcome::TimedOut, "timed-out"},
    {BootOutcome::Failed, "failed"},
};

} // namespace

namespace boot {

// The match is exact and case-sensitive: "cold-reset" is found, "Cold-Reset" gives nullopt.
std::optional<BootOutcome> OutcomeFromName(std::string_view Name) {
  for (const OutcomeName &Entry : OutcomeNames) {
    if (Entry.Name == Name) {
      return Entry.Outcome;
    }
  }
  return std::nullopt;
}

// Without a default label, a compiler that checks switches over enums can point out a reason that
// has no case. A value that matches no case becomes Failed, which ends the run.
static BootOutcome OutcomeOf(BootEndReason Reason) {
  switch (Reason) {
  case BootEndReason::ColdReset:
    return BootOutcome::ColdReset;
  case BootEndReason::WarmReset:
    return BootOutcome::WarmReset;
  case BootEndReason::PlatformReset:
    return BootOutcome::PlatformReset;
  case BootEndReason::Shutdown:
    return BootOutcome::Shutdown;
  case BootEndReason::OsHandoff:
    return BootOutcome::OsHandoff;
  case BootEndReason::PowerCut:
    return BootOutcome::PowerCut;
  case BootEndReason::Halted:
    return BootOutcome::Halted;
  case BootEndReason::Faulted:
    return BootOutcome::Faulted;
  }
  return BootOutcome::Failed;
}

// The values are matched to BootSummary's members by position, so their order must follow the
// declaration.
BootSummary SummaryOf(unsigned Boot, const BootEnded &End) {
  return {Boot, OutcomeOf(End.Reason), End.Status, End.Detail, End.Cause};
}

// The cause key is left out when no cause was given. The clock is read here, so this must run
// before anything moves the clock on.
void RecordBootEnd(Trace &Events, const BootSummary &Summary, const VirtualClock &Clock) {
  nlohmann::json Data = {{"outcome", BootOutcomeName(Summary.Outcome)},
                         {"status", Summary.Status},
                         {"detail", Summary.Detail},
                         {"clock_ns", Clock.Nanoseconds()}};
  if (Summary.Cause) {
    Data["cause"] = BootEndCauseJson(*Summary.Cause);
  }
  Events.Record(TraceKind::BootEnd, std::move(Data));
}

// Turns the three ways out of RunBootBody into one summary: a normal return keeps the body's own,
// a BootEnded is translated by SummaryOf, and a standard exception becomes Failed with its message
// as the detail. The boot-end record is written after each of them.
static BootSummary RunBootInProcess(const RunnerOptions &Options, unsigned Boot,
                                    VirtualClock &Clock, Trace &Events) {
  // The end of a boot unwinds back here; no handler may intercept it.
  BootEndHandler Saved = SetBootEndHandler({});
  BootSummary Summary;
  try {
    Summary = RunBootBody(Options, Boot, Clock, Events);
  } catch (const BootEnded &End) {
    Summary = SummaryOf(Boot, End);
  } catch (const std::exception &Error) {
    Summary = {Boot, BootOutcome::Failed, EFI_ABORTED, Error.what()};
  }
  // The caller's handler is put back before the record is written and the next boot can start.
  SetBootEndHandler(std::move(Saved));
  RecordBootEnd(Events, Summary, Clock);
  return Summary;
}

} // namespace boot

// The returned view points at a string literal, so it stays valid for the whole program.
std::string_view BootOutcomeName(BootOutcome Outcome) {
  for (const OutcomeName &Entry : OutcomeNames) {
    if (Entry.Outcome == Outcome) {
      return Entry.Name;
    }
  }
  return "unknown";
}

// RunBoots goes on to the next boot only when this is true. A power cut counts as a reset here,
// while a crash, a timeout or a failure ends the run.
bool BootsAgain(BootOutcome Outcome) {
  return Outcome == BootOutcome::ColdReset || Outcome == BootOutcome::WarmReset ||
         Outcome == BootOutcome::PlatformReset || Outcome == BootOutcome::PowerCut;
}

// Checks the options before the first boot, so a refused run has started nothing. The clock and
// the trace live outside the loop: virtual time continues from one boot to the next, and the
// records gather in one trace.
RunResult RunBoots(const RunnerOptions &Options) {
  if (Options.NvramDirectory.empty() && !Options.NvramInMemory) {
    throw std::invalid_argument("boot runner: no NVRAM directory");
  }
  if (Options.RunLoaders && Options.Mode != Isolation::ChildProcess) {
    // A loader's fault or hand-off ends its process; only a child's may end.
    throw std::invalid_argument("boot runner: loaders run only in child-process boots");
  }
  // Only a cut inside a write is refused; a cut planned after a write passes this check.
  if (Options.RunLoaders && Options.PowerCut && Options.PowerCut->Inside) {
    // The store's files are written by the parent when loaders run.
    throw std::invalid_argument("boot runner: a power cut inside a store write cannot be planned "
                                "for boots that run loaders");
  }
  if (Options.NvramInMemory && Options.Mode != Isolation::InProcess) {
    // A child's writes would stay in the child's copy of the memory.
    throw std::invalid_argument("boot runner: an NVRAM in memory needs in-process boots");
  }
  // With no boots the result would hold no summary, and RunResult::Last needs at least one.
  if (Options.MaximumBoots == 0) {
    throw std::invalid_argument("boot runner: a limit of 0 boots");
  }
  // The end of a boot unwinds an in-process boot through the firmware's
  // frames, which a PE image describes to no unwinder on this host; a child
  // process simply exits there.
  for (const std::filesystem::path &Driver : Options.Drivers) {
    if (Options.Mode == Isolation::InProcess && Driver.extension() == ".efi") {
      throw std::invalid_argument("boot runner: " + Driver.string() +
                                  ": PE driver images run only in child-process boots");
    }
  }
  RunResult Result;
  Result.Events.SetDetail(Options.TraceLevel);
  VirtualClock Clock;
  // With a limit of 2, two cold resets leave the loop with LimitReached set; a cold reset followed
  // by a shutdown returns from inside it with the flag still false.
  for (unsigned Boot = 1; Boot <= Options.MaximumBoots; ++Boot) {
    // Set before the boot runs, so that the trace knows the number when the boot's first record
    // arrives.
    Result.Events.SetBoot(Boot);
    BootSummary Summary = Options.Mode == Isolation::ChildProcess
                              ? boot::RunBootInChild(Options, Boot, Clock, Result.Events)
                              : boot::RunBootInProcess(Options, Boot, Clock, Result.Events);
    Result.Boots.push_back(Summary);
    // The clock a boot lent the trace ends with the run.
    Result.Events.SetClock(nullptr);
    // Runs before the outcome is tested, so the callback also sees the last boot of the run.
    if (Options.AfterBoot) {
      Options.AfterBoot(Boot, Result.Events);
    }
    if (!BootsAgain(Summary.Outcome)) {
      return Result;
    }
  }
  // Reached only when the last allowed boot ended in an outcome that boots again.
  Result.LimitReached = true;
  return Result;
}

} // namespace hostdxe
