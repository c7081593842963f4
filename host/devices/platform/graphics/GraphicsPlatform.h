// SPDX-License-Identifier: MIT
//
// The platform's graphics modules:
//  - the graphics platform service (GetMaximum, GetCurrent, SetCurrent of
//    the display selection), which the graphics module publishes once the
//    graphics event group has been signalled, as a real one does when its
//    initialisation phase is over; SetCurrent is recorded in the trace;
//  - the graphics initialisation service, whose call is recorded in the trace;
//  - the graphics HOB (graphics present) and the graphics configuration HOB
//    (initialisation requested), added to the boot's HOB list.
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/HobList.h"
#include "uefi/Protocol/Platform/Graphics.h"
#include "uefi/Uefi.h"

namespace hostdxe::platform {

struct GraphicsPlatformDescription {
  std::uint32_t Revision = 1;
  std::uint32_t MaximumDisplaySelection = 3;
  std::uint32_t CurrentDisplaySelection = 0;
  bool InitService = true;
  // The HOBs: graphics present (byte 1 of the graphics HOB) and the
  // initialisation request (bit 0 of the configuration HOB's word at 0x80).
  bool GraphicsPresent = true;
  bool InitRequest = false;
};

// Adds the two graphics HOBs to a HOB list being built.
void AddGraphicsHobs(HobListBuilder &Builder, const GraphicsPlatformDescription &Description);

class GraphicsPlatform {
public:
  // Installs the initialisation service at once and arms the platform
  // service's publication; throws std::runtime_error when that fails.
  GraphicsPlatform(EFI_BOOT_SERVICES *BootServices, const GraphicsPlatformDescription &Description);
  ~GraphicsPlatform();
  GraphicsPlatform(const GraphicsPlatform &) = delete;
  GraphicsPlatform &operator=(const GraphicsPlatform &) = delete;

  std::uint32_t CurrentDisplaySelection() const { return Current; }
  bool ServicePublished() const { return PlatformHandle != nullptr; }

private:
  struct PlatformShim {
    GRAPHICS_PLATFORM_SERVICE_PROTOCOL Protocol;
    GraphicsPlatform *Owner;
  };
  struct InitShim {
    GRAPHICS_INIT_SERVICE_PROTOCOL Protocol;
    GraphicsPlatform *Owner;
  };
  static GraphicsPlatform *Self(GRAPHICS_PLATFORM_SERVICE_PROTOCOL *This);
  static EFI_STATUS EFIAPI GetMaximum(GRAPHICS_PLATFORM_SERVICE_PROTOCOL *This, UINT32 *Value);
  static EFI_STATUS EFIAPI GetCurrent(GRAPHICS_PLATFORM_SERVICE_PROTOCOL *This, UINT32 *Value);
  static EFI_STATUS EFIAPI SetCurrent(GRAPHICS_PLATFORM_SERVICE_PROTOCOL *This, UINT32 Value);
  static EFI_STATUS EFIAPI Initialize(GRAPHICS_INIT_SERVICE_PROTOCOL *This);
  static VOID EFIAPI OnGraphicsEvent(EFI_EVENT Event, VOID *Context);

  EFI_BOOT_SERVICES *Bs;
  GraphicsPlatformDescription Description;
  std::uint32_t Current;
  PlatformShim Platform{};
  InitShim Init{};
  EFI_HANDLE PlatformHandle = nullptr;
  EFI_HANDLE InitHandle = nullptr;
  EFI_EVENT GraphicsEvent = nullptr;
};

} // namespace hostdxe::platform
