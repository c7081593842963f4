// SPDX-License-Identifier: MIT
#include "host/core/BootEnd.h"

#include "host/core/BootEndWatch.h"

#include <utility>

namespace hostdxe {

namespace {

// Keeps one boot-end handler for the whole program in a function-local static, which
// SetBootEndHandler swaps and EndBoot calls; while it is empty, as at first, EndBoot goes straight
// to the throw.
BootEndHandler &InstalledHandler() {
  static BootEndHandler Handler;
  return Handler;
}

} // namespace

std::string_view BootEndReasonName(BootEndReason Reason) {
  switch (Reason) {
  case BootEndReason::ColdReset:
    return "cold-reset";
  case BootEndReason::WarmReset:
    return "warm-reset";
  case BootEndReason::Shutdown:
    return "shutdown";
  case BootEndReason::PlatformReset:
    return "platform-reset";
  case BootEndReason::OsHandoff:
    return "os-handoff";
  case BootEndReason::PowerCut:
    return "power-cut";
  case BootEndReason::Halted:
    return "halted";
  case BootEndReason::Faulted:
    return "faulted";
  }
  return "unknown";
}

namespace {

struct CauseKindName {
  BootEndCause::Kind Kind;
  std::string_view Name;
};
constexpr CauseKindName CauseKindNames[] = {
    {BootEndCause::Kind::ExitBootServices, "exit-boot-services"},
    {BootEndCause::Kind::Reset, "reset"},
    {BootEndCause::Kind::UnhandledInstruction, "unhandled-instruction"},
    {BootEndCause::Kind::InvalidInstruction, "invalid-instruction"},
    {BootEndCause::Kind::MemoryFault, "memory-fault"},
    {BootEndCause::Kind::SystemCall, "system-call"},
    {BootEndCause::Kind::BadServicePointer, "bad-service-pointer"},
    {BootEndCause::Kind::TimeLimit, "time-limit"},
};

} // namespace

std::string_view BootEndCauseKindName(BootEndCause::Kind Kind) {
  for (const CauseKindName &Entry : CauseKindNames) {
    if (Entry.Kind == Kind) {
      return Entry.Name;
    }
  }
  return "unknown";
}

std::optional<BootEndCause::Kind> BootEndCauseKindFromName(std::string_view Name) {
  for (const CauseKindName &Entry : CauseKindNames) {
    if (Entry.Name == Name) {
      return Entry.Kind;
    }
  }
  return std::nullopt;
}

namespace {

RunningLoaderCause &InstalledCause() {
  static RunningLoaderCause Source;
  return Source;
}

bool IsReset(BootEndReason Reason) {
  return Reason == BootEndReason::ColdReset || Reason == BootEndReason::WarmReset ||
         Reason == BootEndReason::Shutdown || Reason == BootEndReason::PlatformReset;
}

} // namespace

BootEndHandler SetBootEndHandler(BootEndHandler Handler) {
  return std::exchange(InstalledHandler(), std::move(Handler));
}

RunningLoaderCause SetRunningLoaderCause(RunningLoaderCause Source) {
  return std::exchange(InstalledCause(), std::move(Source));
}

void EndBoot(BootEnded End) {
  if (!End.Cause && IsReset(End.Reason) && InstalledCause()) {
    End.Cause = InstalledCause()();
    if (End.Cause) {
      End.Cause->What = BootEndCause::Kind::Reset;
      End.Cause->Status = End.Status;
    }
  }
  RunBootEndWatches();
  if (InstalledHandler()) {
    InstalledHandler()(End);
  }
  throw End;
}

} // namespace hostdxe
