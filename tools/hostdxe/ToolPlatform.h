// SPDX-License-Identifier: MIT
//
// The smallest platform the firmware libraries linked into hostdxe need for
// pure data work (device path text, for example): a system table whose boot
// services give pool memory, CopyMem and SetMem, and answer EFI_UNSUPPORTED
// to everything else. Constructing it points the module globals of the
// tool's own copy of the firmware library at it.
#pragma once

#include "uefi/Uefi.h"

namespace hostdxe::tool {

class ToolPlatform {
public:
  ToolPlatform();
  ~ToolPlatform();
  ToolPlatform(const ToolPlatform &) = delete;
  ToolPlatform &operator=(const ToolPlatform &) = delete;

private:
  EFI_SYSTEM_TABLE System{};
  EFI_BOOT_SERVICES Boot{};
  EFI_RUNTIME_SERVICES Runtime{};
  int Image = 0;
};

} // namespace hostdxe::tool
