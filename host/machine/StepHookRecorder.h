// SPDX-License-Identifier: MIT
//
// The platform's boot-flow step hook: another module's protocol that the BDS
// entry calls before every step. The simulated machine's hook records each
// call in the trace, so a boot's trace shows the steps in order.
#pragma once

#include "host/core/Platform.h"
#include "host/core/Trace.h"
#include "uefi/Protocol/Platform/StepHook.h"

namespace hostdxe::machine {

inline constexpr std::string_view BootFlowStepKind = "boot-flow-step";

class StepHookRecorder {
public:
  StepHookRecorder(Platform &Host, Trace &Events);
  StepHookRecorder(const StepHookRecorder &) = delete;
  StepHookRecorder &operator=(const StepHookRecorder &) = delete;

private:
  struct Wrapper {
    BOOT_FLOW_STEP_HOOK_PROTOCOL Protocol;
    StepHookRecorder *Owner;
  };
  static VOID EFIAPI BeforeStep(BOOT_FLOW_STEP_HOOK_PROTOCOL *This);

  Wrapper Instance;
  Trace &Events;
  unsigned Calls = 0;
};

} // namespace hostdxe::machine
