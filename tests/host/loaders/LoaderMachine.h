// SPDX-License-Identifier: MIT
//
// A machine whose only disk holds one of the test applications as its
// removable-media loader (\EFI\BOOT\BOOTX64.EFI), booted with loaders run,
// once, on a store of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/devices/storage/BlockDevice.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/machine/DefaultMachine.h"
#include "host/machine/SimulatedMachine.h"
#include "host/run/BootRunner.h"
#include "tests/support/TemporaryDirectory.h"

namespace hostdxe::loaders {

// The bytes of a test application built beside the tests.
inline std::vector<std::uint8_t> TestApplication(const std::string &Name) {
  const std::filesystem::path File =
      std::filesystem::path(HOSTDXE_TEST_APPLICATION_DIR) / (Name + ".efi");
  std::ifstream In(File, std::ios::binary);
  if (!In) {
    throw std::runtime_error(File.string() + ": the test application is not built");
  }
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// The default machine with its SSD's system partition holding Files instead.
inline machine::MachineDescription MachineWithLoaders(std::vector<storage::FatFile> Files) {
  machine::MachineDescription Machine = machine::DefaultMachine();
  storage::EfiSystemDiskSpec Disk;
  Disk.Files = std::move(Files);
  Machine.StorageControllers.at(0).Drives.at(0).Disk = storage::BuildEfiSystemDisk(Disk);
  return Machine;
}

inline machine::MachineDescription MachineWithLoader(const std::string &Application) {
  return MachineWithLoaders({{"EFI\\BOOT\\BOOTX64.EFI", TestApplication(Application)}});
}

class LoaderBootTest : public ::testing::Test {
protected:
  RunnerOptions Options(const machine::MachineDescription &Machine, unsigned Boots = 1) {
    RunnerOptions Options;
    Options.NvramDirectory = Nvram;
    for (const std::filesystem::path &Module : ProductDriverModules()) {
      if (std::filesystem::exists(Module)) {
        Options.Drivers.push_back(Module);
      }
    }
    Options.Machine =
        machine::SimulatedMachineFactory(std::make_shared<machine::MachineDescription>(Machine));
    Options.MaximumBoots = Boots;
    Options.RunLoaders = true;
    return Options;
  }

  RunResult Boot(const machine::MachineDescription &Machine, unsigned Boots = 1) {
    return RunBoots(Options(Machine, Boots));
  }

  // Every text the console devices were given, in order, one string.
  static std::string ConsoleText(const RunResult &Result) {
    std::string Text;
    for (const TraceRecord &Record : Result.Events.Find(TraceKind::Console)) {
      if (Record["text"].is_string()) {
        Text += Record["text"].get<std::string>();
      }
    }
    return Text;
  }

  testing::TemporaryDirectory Store{"hostdxe-loader-store"};
  std::filesystem::path Nvram = Store.Path();
};

} // namespace hostdxe::loaders
