// SPDX-License-Identifier: MIT
//
// The shared driver modules of this process. A module is loaded once and
// stays loaded, with a copy of its writable data (.data and .bss: the
// firmware has no other state, no thread-local data and no constructors) as
// loading left it. Every time the module is taken up while nobody holds it,
// that copy is put back, so each boot enters the driver with fresh globals,
// as a reset and a new load would give it, without mapping, relocating and
// unmapping the module for every boot (the largest host cost of an
// in-process boot), and without unmapping memory that the coverage
// instrumentation of a fuzzing build keeps pointers into.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "uefi/Uefi.h"

namespace hostdxe {

class LoadedModule;

// One user's hold on a loaded module; the module stays loaded when it ends.
class ModuleHold {
public:
  // Loads File (RTLD_LOCAL) or takes the loaded one, with its data fresh
  // when no other hold exists. Throws std::runtime_error naming the file.
  explicit ModuleHold(const std::filesystem::path &File);
  ~ModuleHold();
  ModuleHold(ModuleHold &&Other) noexcept;
  ModuleHold &operator=(ModuleHold &&) = delete;
  ModuleHold(const ModuleHold &) = delete;
  ModuleHold &operator=(const ModuleHold &) = delete;

  EFI_IMAGE_ENTRY_POINT Entry() const;

private:
  LoadedModule *Module;
};

} // namespace hostdxe
