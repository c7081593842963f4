// SPDX-License-Identifier: MIT
//
// A driver the runner dispatches, in one of its two forms (firmware_driver
// builds both):
// - the PE32+ image (NAME.efi), the product itself: its bytes are read here
//   and handed to LoadImage, and the image services map and run it natively
//   (host/image/NativeImage.h);
// - the shared module (NAME.so), for sanitizer and debugger runs: loaded with
//   RTLD_LOCAL so that its globals are its own, entered through its only
//   exported symbol, _ModuleEntryPoint; loaded once per process, with fresh
//   globals for every boot (host/run/LoadedModules.h). The module leaves the hardware access
//   routines undefined; the executable that loads it exports them (linking
//   hostdxe_run arranges that), which loading checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/run/LoadedModules.h"
#include "uefi/Uefi.h"

namespace hostdxe {

enum class DriverForm {
  Image,  // NAME.efi
  Module, // NAME.so
};

class DriverModule {
public:
  // The form follows the file's extension. Throws std::runtime_error naming
  // the file and what went wrong.
  explicit DriverModule(std::filesystem::path File);
  ~DriverModule();
  DriverModule(DriverModule &&Other) noexcept;
  DriverModule &operator=(DriverModule &&) = delete;
  DriverModule(const DriverModule &) = delete;
  DriverModule &operator=(const DriverModule &) = delete;

  DriverForm Form() const { return IsImage ? DriverForm::Image : DriverForm::Module; }
  // The module's entry; nullptr for an image, which the image services enter.
  EFI_IMAGE_ENTRY_POINT Entry() const { return EntryPoint; }
  // An image's file; empty for a module.
  const std::vector<std::uint8_t> &ImageBytes() const { return Bytes; }
  const std::filesystem::path &File() const { return Path; }
  // The module's name: its file name without the extension.
  std::string Name() const { return Path.stem().string(); }

private:
  std::filesystem::path Path;
  bool IsImage = false;
  std::vector<std::uint8_t> Bytes;
  std::optional<ModuleHold> Loaded;
  EFI_IMAGE_ENTRY_POINT EntryPoint = nullptr;
};

// A driver of this build tree (build/<preset>/drivers) in the given form.
std::filesystem::path BuiltDriverModule(const std::string &Name,
                                        DriverForm Form = DriverForm::Module);
// The form HOSTDXE_DRIVER_FORM asks for ("image" or "module"; modules when
// unset), so that one test binary can run against either form.
DriverForm DriverFormFromEnvironment();
// The product's drivers in dispatch order: ImageVerify, then BootSelect, in
// the form DriverFormFromEnvironment gives.
std::vector<std::filesystem::path> ProductDriverModules();

} // namespace hostdxe
