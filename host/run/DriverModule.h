// SPDX-License-Identifier: MIT
//
// A driver image built as a shared module (firmware_driver): loaded with
// RTLD_LOCAL so that its globals are its own, entered through its only
// exported symbol, _ModuleEntryPoint. The module leaves the hardware access
// routines undefined; the executable that loads it exports them (linking
// hostdxe_run arranges that), which loading checks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "uefi/Uefi.h"

namespace hostdxe {

class DriverModule {
public:
  // Throws std::runtime_error naming the file and the loader's message.
  explicit DriverModule(std::filesystem::path File);
  ~DriverModule();
  DriverModule(DriverModule &&Other) noexcept;
  DriverModule &operator=(DriverModule &&) = delete;
  DriverModule(const DriverModule &) = delete;
  DriverModule &operator=(const DriverModule &) = delete;

  EFI_IMAGE_ENTRY_POINT Entry() const { return EntryPoint; }
  const std::filesystem::path &File() const { return Path; }
  // The module's name: its file name without the extension.
  std::string Name() const { return Path.stem().string(); }

private:
  std::filesystem::path Path;
  void *Handle = nullptr;
  EFI_IMAGE_ENTRY_POINT EntryPoint = nullptr;
};

// The module of a driver built by this build tree (build/<preset>/drivers).
std::filesystem::path BuiltDriverModule(const std::string &Name);
// The product's drivers in dispatch order: ImageVerify, then BootSelect.
std::vector<std::filesystem::path> ProductDriverModules();

} // namespace hostdxe
