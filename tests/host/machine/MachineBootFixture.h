// SPDX-License-Identifier: MIT
//
// Booting a described machine with the product drivers, once, on a store
// directory of the test's own that is removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

#include "host/machine/DefaultMachine.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"

namespace hostdxe::machine {

class MachineBootTest : public ::testing::Test {
protected:
  void SetUp() override {
    const auto *Info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Parameterised tests have a '/' in their names: keep the store one
    // directory, so that removing it leaves nothing behind.
    std::string Name = "hostdxe-" + std::string(Info->test_suite_name()) + "-" + Info->name() +
                       "-" + std::to_string(::getpid());
    std::replace(Name.begin(), Name.end(), '/', '-');
    Nvram = std::filesystem::temp_directory_path() / Name;
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
  }
  void TearDown() override { std::filesystem::remove_all(Nvram); }

  RunResult Boot(const MachineDescription &Machine = DefaultMachine(), unsigned Boots = 1) {
    return RunBoots(Options(Machine, Boots));
  }

  // Boots with Prepare run on each boot's machine before the drivers start
  // (to register host-backed images, for example).
  RunResult BootPrepared(const MachineDescription &Machine,
                         std::function<void(SimulatedMachine &)> Prepare, unsigned Boots = 1) {
    return RunBoots(Options(Machine, Boots, std::move(Prepare)));
  }

  // What Boot runs, for tests that change it (a power cut, limits).
  RunnerOptions Options(const MachineDescription &Machine, unsigned Boots,
                        std::function<void(SimulatedMachine &)> Prepare = {}) {
    RunnerOptions Options;
    Options.NvramDirectory = Nvram;
    for (const std::filesystem::path &Module : ProductDriverModules()) {
      if (std::filesystem::exists(Module)) {
        Options.Drivers.push_back(Module);
      }
    }
    auto Description = std::make_shared<MachineDescription>(Machine);
    Options.Machine = [Description, Prepare](BootContext &Context) {
      auto Built = std::make_unique<SimulatedMachine>(*Description, Context);
      if (Prepare) {
        Prepare(*Built);
      }
      return std::unique_ptr<BootMachine>(std::move(Built));
    };
    Options.MaximumBoots = Boots;
    return Options;
  }

  std::filesystem::path Nvram;
};

} // namespace hostdxe::machine
