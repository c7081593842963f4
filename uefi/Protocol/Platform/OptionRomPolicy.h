// SPDX-License-Identifier: MIT
//
// Option-ROM launch policy services that BootSelect installs on the legacy
// BIOS handle: whether a kind of PCI device (or one device) may run its
// UEFI driver, and the callback the compatibility support module makes
// after each legacy option ROM launch.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

#define OPTION_ROM_KIND_POLICY_PROTOCOL_GUID                                                       \
  EFI_GUID_VALUE(0x542D6248, 0x4198, 0x4960, 0x9F, 0x59, 0x23, 0x84, 0x64, 0x6D, 0x63, 0xB4)
#define OPTION_ROM_DEVICE_POLICY_PROTOCOL_GUID                                                     \
  EFI_GUID_VALUE(0xDC14E697, 0x775A, 0x4C3B, 0xA1, 0x1A, 0xED, 0xC3, 0x8E, 0x1B, 0xE3, 0xE6)

struct EFI_PCI_IO_PROTOCOL;

// Device kinds by PCI base class.
#define OPTION_ROM_KIND_STORAGE 1
#define OPTION_ROM_KIND_NETWORK 2
#define OPTION_ROM_KIND_DISPLAY 3

// The record the compatibility support module passes after a legacy ROM
// launch (NULL once the launches are over). Allowed is written back.
struct OPTION_ROM_LAUNCH_RECORD {
  EFI_PCI_IO_PROTOCOL *PciIo;
  UINT8 Allowed;
};

typedef VOID(EFIAPI *OPTION_ROM_AFTER_LEGACY_LAUNCH)(
    IN OUT OPTION_ROM_LAUNCH_RECORD *Record OPTIONAL);

struct OPTION_ROM_KIND_POLICY_PROTOCOL;
struct OPTION_ROM_DEVICE_POLICY_PROTOCOL;

typedef EFI_STATUS(EFIAPI *OPTION_ROM_CHECK_KIND_FOR_UEFI)(IN OPTION_ROM_KIND_POLICY_PROTOCOL *This,
                                                           IN UINT8 Kind);
typedef EFI_STATUS(EFIAPI *OPTION_ROM_CHECK_DEVICE_FOR_UEFI)(
    IN OPTION_ROM_DEVICE_POLICY_PROTOCOL *This, IN EFI_HANDLE PciHandle);

struct OPTION_ROM_KIND_POLICY_PROTOCOL {
  OPTION_ROM_CHECK_KIND_FOR_UEFI CheckKindForUefi;
  OPTION_ROM_AFTER_LEGACY_LAUNCH AfterLegacyLaunch;
};

struct OPTION_ROM_DEVICE_POLICY_PROTOCOL {
  OPTION_ROM_CHECK_DEVICE_FOR_UEFI CheckDeviceForUefi;
  OPTION_ROM_AFTER_LEGACY_LAUNCH AfterLegacyLaunch;
};
