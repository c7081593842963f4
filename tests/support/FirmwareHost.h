// SPDX-License-Identifier: MIT
//
// A whole DXE environment for firmware unit tests: a platform, an in-memory
// variable store behind the runtime services, the machine's hardware bus
// (active while the host lives), and an image handle for the driver under
// test. The firmware's module globals point at it once
// Attach() has run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/core/HardwareBus.h"
#include "host/core/Platform.h"
#include "host/core/RuntimeServices.h"
#include "host/core/variables/VariableStore.h"
#include "uefi/Uefi.h"

namespace hostdxe::testing {

class FirmwareHost {
public:
  explicit FirmwareHost(const PlatformOptions &Options = {});

  EFI_SYSTEM_TABLE *SystemTable() { return Host.SystemTable(); }
  EFI_HANDLE ImageHandle() const { return Image; }
  Platform &Services() { return Host; }
  VariableStore &Variables() { return Store; }
  HardwareBus &Hardware() { return Bus; }

  // Sets a variable as firmware would (attributes 7 unless given).
  void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, const std::vector<UINT8> &Data,
                   UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                       EFI_VARIABLE_RUNTIME_ACCESS);
  // The variable's data, or nullopt when it does not exist; Attributes (when
  // given) receives its attributes.
  std::optional<std::vector<UINT8>> GetVariable(const std::u16string &Name, const EFI_GUID &Guid,
                                                UINT32 *Attributes = nullptr);

private:
  VariableStore Store;
  Platform Host;
  RuntimeServices Runtime;
  HardwareBus Bus;
  EFI_HANDLE Image = nullptr;
};

} // namespace hostdxe::testing
