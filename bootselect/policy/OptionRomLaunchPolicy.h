// SPDX-License-Identifier: MIT
//
// The option-ROM launch policy services BootSelect publishes for the
// compatibility support module, and the decision behind them.
#pragma once

#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/Platform/OptionRomPolicy.h"
#include "uefi/Uefi.h"

// Launch policy values of the Setup bytes; any other value allows both.
#define OPTION_ROM_LAUNCH_NONE        0
#define OPTION_ROM_LAUNCH_UEFI_ONLY   1
#define OPTION_ROM_LAUNCH_LEGACY_ONLY 2

// Whether the UEFI driver (ForUefi) or the legacy ROM of a device of Kind
// (its PCI base class) may run: EFI_SUCCESS or EFI_UNSUPPORTED.
EFI_STATUS KindAllowed(IN UINT8 Kind, IN BOOLEAN ForUefi);

EFI_STATUS EFIAPI CheckKindForUefi(IN OPTION_ROM_KIND_POLICY_PROTOCOL *This, IN UINT8 Kind);

// KindAllowed for the device's base class; the errors of HandleProtocol and
// of the configuration read are returned as they are.
EFI_STATUS EFIAPI CheckDeviceForUefi(IN OPTION_ROM_DEVICE_POLICY_PROTOCOL *This,
                                     IN EFI_HANDLE PciHandle);

// Decides Record->Allowed for one legacy ROM, or, with NULL at the end of the
// launches, gives a handed-over display back to its UEFI driver unless the
// devices-connected signal has come.
VOID EFIAPI AfterLegacyLaunch(IN OUT OPTION_ROM_LAUNCH_RECORD *Record OPTIONAL);

// Takes the display controller of PciIo away from its UEFI video driver
// (unless that driver carries the exemption marker) and enables its I/O,
// memory and bus-master decoding.
//   EFI_NOT_FOUND  no PCI handle carries PciIo, or no UEFI video driver has a child on it.
//   other          the Attributes status.
EFI_STATUS HandOverVideo(IN EFI_PCI_IO_PROTOCOL *PciIo);

// Forgets the display hand-over of an earlier driver start in this address space.
VOID ResetOptionRomPolicyState(VOID);
