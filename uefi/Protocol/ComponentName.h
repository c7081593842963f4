// SPDX-License-Identifier: MIT
//
// Component name protocols: the human-readable names of a driver and of the
// controllers it manages. Version 1 takes ISO 639-2 language codes ("eng"),
// version 2 RFC 4646 tags ("en-US"); SupportedLanguages lists them
// (concatenated for version 1, ';'-separated for version 2).
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

// Two parallel interfaces return display names, differing in the language code format they accept.
// A caller picks a language from SupportedLanguages, then asks for the driver's name or for that
// of a controller it manages. The returned string belongs to the driver, so the caller must not
// free or change it.
#define EFI_COMPONENT_NAME_PROTOCOL_GUID                                                           \
  EFI_GUID_VALUE(0x107A772C, 0xD5E1, 0x11D4, 0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D)
#define EFI_COMPONENT_NAME2_PROTOCOL_GUID                                                          \
  EFI_GUID_VALUE(0x6A7A5CFF, 0xE8D9, 0x4F70, 0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14)

// The function types below take a This pointer, so both structures must be declared before them.
struct EFI_COMPONENT_NAME_PROTOCOL;
struct EFI_COMPONENT_NAME2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME_GET_DRIVER_NAME)(IN EFI_COMPONENT_NAME_PROTOCOL *This,
                                                               IN CHAR8 *Language,
                                                               OUT CHAR16 **DriverName);
// A NULL ChildHandle asks for the controller's own name; otherwise the name is that of the child.
typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME_GET_CONTROLLER_NAME)(
    IN EFI_COMPONENT_NAME_PROTOCOL *This, IN EFI_HANDLE ControllerHandle,
    IN EFI_HANDLE ChildHandle OPTIONAL, IN CHAR8 *Language, OUT CHAR16 **ControllerName);

struct EFI_COMPONENT_NAME_PROTOCOL {
  EFI_COMPONENT_NAME_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME_GET_CONTROLLER_NAME GetControllerName;
  // Codes are read three characters at a time: "engfra" lists two languages.
  CHAR8 *SupportedLanguages;
};

typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME2_GET_DRIVER_NAME)(
    IN EFI_COMPONENT_NAME2_PROTOCOL *This, IN CHAR8 *Language, OUT CHAR16 **DriverName);
typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME)(
    IN EFI_COMPONENT_NAME2_PROTOCOL *This, IN EFI_HANDLE ControllerHandle,
    IN EFI_HANDLE ChildHandle OPTIONAL, IN CHAR8 *Language, OUT CHAR16 **ControllerName);

struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_COMPONENT_NAME2_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME GetControllerName;
  CHAR8 *SupportedLanguages;
};
// Three 8-byte pointers make 24, so this assertion holds only for 64-bit builds.
static_assert(sizeof(EFI_COMPONENT_NAME_PROTOCOL) == 24 &&
                  sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 24,
              "component name layout");
