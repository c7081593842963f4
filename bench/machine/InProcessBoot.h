// SPDX-License-Identifier: MIT
//
// The boot the machine benchmarks time: one boot in this process with the
// drivers' shared modules, the store in memory and only the trace's
// milestones, so that the figure is the boot's own work rather than the
// host's files and records (the whole-boot fuzzer boots the same way).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"
#include "host/run/DriverModule.h"

namespace hostdxe::machine {

// The Setup byte that places network options last (2): no boot waits for a
// network boot server before the disk's loader.
inline constexpr std::size_t SetupNetworkLastOffset = 3919;

// Machine with fast boot enabled or disabled (the boot-flow service
// skipped) and network options last.
inline MachineDescription WithFastBoot(MachineDescription Machine, bool Enabled) {
  for (VariableSetting &Setting : Machine.DefaultVariables) {
    if (Setting.Name == u"Setup") {
      Setting.Data.at(SetupNetworkLastOffset) = 2;
    }
  }
  platform::FastBootDescription FastBoot;
  FastBoot.Enabled = Enabled;
  FastBoot.SkipBootFlowService = true;
  Machine.FastBoot = FastBoot;
  return Machine;
}

inline RunnerOptions InProcessBoot(const std::shared_ptr<NvramMemory> &Nvram,
                                   const MachineDescription &Machine) {
  RunnerOptions Options;
  Options.NvramInMemory = Nvram;
  for (const std::filesystem::path &Module : ProductDriverModules()) {
    if (std::filesystem::exists(Module)) {
      Options.Drivers.push_back(Module);
    }
  }
  Options.Machine = SimulatedMachineFactory(std::make_shared<const MachineDescription>(Machine));
  Options.MaximumBoots = 1;
  Options.Mode = Isolation::InProcess;
  Options.TraceLevel = TraceDetail::Milestones;
  return Options;
}

} // namespace hostdxe::machine
