// SPDX-License-Identifier: MIT
//
// A USB keyboard on a root port of a host controller: a handle with the
// path PciRoot(uid)/Pci(device,function)/USB(port,0) carrying simple text
// input and its extended form. It is there from the start of the boot, as a
// keyboard the platform enumerates early; the console splitter takes it
// when the boot flow connects it.
#pragma once

#include <memory>

#include "host/devices/console/ConsoleDescription.h"
#include "host/devices/console/TextInput.h"
#include "host/devices/storage/StorageDevicePaths.h"

namespace hostdxe::console {

class Keyboard {
public:
  // Throws std::runtime_error when the handle cannot be installed.
  Keyboard(EFI_BOOT_SERVICES *BootServices, const KeyboardDescription &Description);
  ~Keyboard();
  Keyboard(const Keyboard &) = delete;
  Keyboard &operator=(const Keyboard &) = delete;

  EFI_HANDLE Handle() const { return DeviceHandle; }
  const storage::DevicePathBytes &Path() const { return DevicePath; }

private:
  EFI_BOOT_SERVICES *Bs;
  storage::DevicePathBytes DevicePath;
  std::unique_ptr<TextInput> Input;
  EFI_HANDLE DeviceHandle = nullptr;
};

// PciRoot(Uid)/Pci(Device,Function) as a whole path.
storage::DevicePathBytes PciDevicePath(std::uint32_t RootUid, std::uint8_t Device,
                                       std::uint8_t Function);

} // namespace hostdxe::console
