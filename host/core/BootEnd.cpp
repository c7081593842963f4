// SPDX-License-Identifier: MIT
#include "host/core/BootEnd.h"

#include "host/core/BootEndWatch.h"

#include <utility>

namespace hostdxe {

namespace {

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
  }
  return "unknown";
}

BootEndHandler SetBootEndHandler(BootEndHandler Handler) {
  return std::exchange(InstalledHandler(), std::move(Handler));
}

void EndBoot(BootEnded End) {
  RunBootEndWatches();
  if (InstalledHandler()) {
    InstalledHandler()(End);
  }
  throw End;
}

} // namespace hostdxe
