// SPDX-License-Identifier: MIT
#include "host/run/DriverModule.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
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

// A driver image is small; a file far larger is not one.
constexpr std::uintmax_t MaxDriverImageSize = 64u << 20;

std::vector<std::uint8_t> ReadImageFile(const std::filesystem::path &Path) {
  std::error_code Error;
  if (!std::filesystem::is_regular_file(Path, Error)) {
    throw std::runtime_error(Path.string() + ": no such driver image");
  }
  if (std::filesystem::file_size(Path, Error) > MaxDriverImageSize) {
    throw std::runtime_error(Path.string() + ": too large for a driver image");
  }
  std::ifstream In(Path, std::ios::binary);
  std::vector<std::uint8_t> Bytes((std::istreambuf_iterator<char>(In)),
                                  std::istreambuf_iterator<char>());
  if (!In && !In.eof()) {
    throw std::runtime_error(Path.string() + ": cannot read the driver image");
  }
  return Bytes;
}

} // namespace

DriverModule::DriverModule(std::filesystem::path File) : Path(std::move(File)) {
  if (Path.extension() == ".efi") {
    IsImage = true;
    Bytes = ReadImageFile(Path);
    return;
  }
  CheckHardwareAccessExported();
  Loaded.emplace(Path);
  EntryPoint = Loaded->Entry();
}

DriverModule::DriverModule(DriverModule &&Other) noexcept
    : Path(std::move(Other.Path)), IsImage(Other.IsImage), Bytes(std::move(Other.Bytes)),
      Loaded(std::move(Other.Loaded)), EntryPoint(std::exchange(Other.EntryPoint, nullptr)) {
  Other.Loaded.reset();
}

DriverModule::~DriverModule() = default;

std::filesystem::path BuiltDriverModule(const std::string &Name, DriverForm Form) {
  return std::filesystem::path(HOSTDXE_DRIVER_DIRECTORY) /
         (Name + (Form == DriverForm::Image ? ".efi" : ".so"));
}

DriverForm DriverFormFromEnvironment() {
  const char *Value = std::getenv("HOSTDXE_DRIVER_FORM");
  return Value != nullptr && std::string_view(Value) == "image" ? DriverForm::Image
                                                                : DriverForm::Module;
}

std::vector<std::filesystem::path> ProductDriverModules() {
  // The verifier must be in place before any other image is loaded.
  const DriverForm Form = DriverFormFromEnvironment();
  return {BuiltDriverModule("ImageVerify", Form), BuiltDriverModule("BootSelect", Form)};
}

} // namespace hostdxe
