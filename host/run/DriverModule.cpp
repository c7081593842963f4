// SPDX-License-Identifier: MIT
#include "host/run/DriverModule.h"

#include <stdexcept>
#include <utility>

#include <dlfcn.h>

namespace hostdxe {

namespace {

void CheckHardwareAccessExported() {
  // A module bound against a missing routine would fail to load with a
  // message about the module; this names the real cause.
  if (dlsym(RTLD_DEFAULT, "IoRead32") == nullptr) {
    throw std::runtime_error("the host executable does not export the hardware access routines "
                             "(link it with ENABLE_EXPORTS)");
  }
}

} // namespace

DriverModule::DriverModule(std::filesystem::path File) : Path(std::move(File)) {
  CheckHardwareAccessExported();
  Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Handle == nullptr) {
    const char *Message = dlerror();
    throw std::runtime_error(
        Path.string() + ": cannot load driver module: " + (Message ? Message : "unknown error"));
  }
  void *Symbol = dlsym(Handle, "_ModuleEntryPoint");
  if (Symbol == nullptr) {
    dlclose(Handle);
    throw std::runtime_error(Path.string() + ": driver module has no _ModuleEntryPoint");
  }
  EntryPoint = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Symbol);
}

DriverModule::DriverModule(DriverModule &&Other) noexcept
    : Path(std::move(Other.Path)), Handle(std::exchange(Other.Handle, nullptr)),
      EntryPoint(std::exchange(Other.EntryPoint, nullptr)) {}

DriverModule::~DriverModule() {
  if (Handle != nullptr) {
    dlclose(Handle);
  }
}

std::filesystem::path BuiltDriverModule(const std::string &Name) {
  return std::filesystem::path(HOSTDXE_DRIVER_DIRECTORY) / (Name + ".so");
}

std::vector<std::filesystem::path> ProductDriverModules() {
  // The verifier must be in place before any other image is loaded.
  return {BuiltDriverModule("ImageVerify"), BuiltDriverModule("BootSelect")};
}

} // namespace hostdxe
