// SPDX-License-Identifier: MIT
//
// Booting a described machine with the product drivers, once, on a store
// directory of the test's own that is removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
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
    Nvram = std::filesystem::temp_directory_path() /
            ("hostdxe-" + std::string(Info->test_suite_name()) + "-" + Info->name() + "-" +
             std::to_string(::getpid()));
    std::filesystem::remove_all(Nvram);
    std::filesystem::create_directories(Nvram);
  }
  void TearDown() override { std::filesystem::remove_all(Nvram); }

  RunResult Boot(const MachineDescription &Machine = DefaultMachine(), unsigned Boots = 1) {
    return RunBoots(BootOptions(Nvram, Machine, Boots));
  }

  // Boots of Machine with the product drivers on the store in Store.
  static RunnerOptions BootOptions(const std::filesystem::path &Store,
                                   const MachineDescription &Machine, unsigned Boots) {
    RunnerOptions Options;
    Options.NvramDirectory = Store;
    for (const std::filesystem::path &Module : ProductDriverModules()) {
      if (std::filesystem::exists(Module)) {
        Options.Drivers.push_back(Module);
      }
    }
    Options.Machine = SimulatedMachineFactory(std::make_shared<MachineDescription>(Machine));
    Options.MaximumBoots = Boots;
    return Options;
  }

  std::filesystem::path Nvram;
};

} // namespace hostdxe::machine
