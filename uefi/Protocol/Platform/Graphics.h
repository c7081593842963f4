// SPDX-License-Identifier: MIT
//
// Graphics services of other firmware modules: the platform service that
// holds the display selection limits, and the initialisation service the
// graphics policy calls when the earlier phase asks for it. The HOBs that
// describe the graphics hardware are named in uefi/PlatformGuids.h.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

#define GRAPHICS_PLATFORM_SERVICE_PROTOCOL_GUID                                                    \
  EFI_GUID_VALUE(0x6FF23F1D, 0x877C, 0x4B1B, 0x93, 0xFC, 0xF1, 0x42, 0xB2, 0xEE, 0xA6, 0xA7)
#define GRAPHICS_INIT_SERVICE_PROTOCOL_GUID                                                        \
  EFI_GUID_VALUE(0xADF318AE, 0x99EC, 0x468C, 0xAA, 0x80, 0xE9, 0x1F, 0x5E, 0xA0, 0x2A, 0xE0)

struct GRAPHICS_PLATFORM_SERVICE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *GRAPHICS_PLATFORM_GET_VALUE)(IN GRAPHICS_PLATFORM_SERVICE_PROTOCOL *This,
                                                        OUT UINT32 *Value);
typedef EFI_STATUS(EFIAPI *GRAPHICS_PLATFORM_SET_VALUE)(IN GRAPHICS_PLATFORM_SERVICE_PROTOCOL *This,
                                                        IN UINT32 Value);

struct GRAPHICS_PLATFORM_SERVICE_PROTOCOL {
  UINT32 Revision;
  GRAPHICS_PLATFORM_GET_VALUE GetMaximum;
  GRAPHICS_PLATFORM_GET_VALUE GetCurrent;
  GRAPHICS_PLATFORM_SET_VALUE SetCurrent;
};
static_assert(OFFSET_OF(GRAPHICS_PLATFORM_SERVICE_PROTOCOL, GetMaximum) == 8,
              "graphics platform service layout");

struct GRAPHICS_INIT_SERVICE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *GRAPHICS_INIT_SERVICE_CALL)(IN GRAPHICS_INIT_SERVICE_PROTOCOL *This);

struct GRAPHICS_INIT_SERVICE_PROTOCOL {
  VOID *Reserved[3];
  GRAPHICS_INIT_SERVICE_CALL InitializeGraphics; // the fourth member
};
