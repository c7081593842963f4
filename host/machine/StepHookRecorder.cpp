// SPDX-License-Identifier: MIT
#include "host/machine/StepHookRecorder.h"

namespace hostdxe::machine {

// Publishes a step hook that turns every call into a trace event, numbered from zero by a counter
// kept in the recorder.
StepHookRecorder::StepHookRecorder(Platform &Host, Trace &Log) : Events(Log) {
  Instance.Protocol.BeforeStep = &StepHookRecorder::BeforeStep;
  Instance.Owner = this;
  Host.InstallProtocol(BOOT_FLOW_STEP_HOOK_PROTOCOL_GUID, &Instance.Protocol);
}

VOID EFIAPI StepHookRecorder::BeforeStep(BOOT_FLOW_STEP_HOOK_PROTOCOL *This) {
  // The cast works because Protocol is Wrapper's first member.
  StepHookRecorder *Self = reinterpret_cast<Wrapper *>(This)->Owner;
  Self->Events.Record(BootFlowStepKind, {{"step", Self->Calls++}});
}

} // namespace hostdxe::machine
