// SPDX-License-Identifier: MIT
//
// A store as the OS sees it once the firmware has handed over: locked for
// the length of the run as a boot locks it, loaded with its non-volatile
// variables, the volatile ones the platform's variable driver publishes at
// every boot (SetupMode and SecureBoot, from the enrolled keys and the
// Secure Boot set-up record), and in its runtime state.
#pragma once

#include <filesystem>
#include <memory>

#include "host/core/variables/StoreLock.h"
#include "host/core/variables/VariableStore.h"
#include "host/os/EfivarfsFiles.h"

namespace hostdxe::os {

class RuntimeView {
public:
  // Throws StoreBusyError (Wait::No and another run holds the store) or
  // std::runtime_error naming the directory.
  RuntimeView(const std::filesystem::path &Directory, StoreLock::Wait Mode);

  VariableStore &Store() { return *Variables; }
  EfivarfsFiles &Files() { return *Efivarfs; }

private:
  StoreLock Lock;
  std::unique_ptr<VariableStore> Variables;
  std::unique_ptr<EfivarfsFiles> Efivarfs;
};

} // namespace hostdxe::os
