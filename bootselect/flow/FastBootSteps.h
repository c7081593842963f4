// SPDX-License-Identifier: MIT
//
// The fast-boot table: the short flow TryFastBoot runs instead of the rest
// of the boot flow when the machine may boot straight into what it booted
// last time. It connects only what the remembered boot needs, runs the
// platform steps every boot needs, and launches. The first step that
// returns an error ends it.
#pragma once

#include "bootselect/flow/BootFlowSteps.h"
#include "uefi/Uefi.h"

// 18 steps ended by a NULL entry.
extern const BOOT_FLOW_STEP gFastBootTable[];
#define FAST_BOOT_STEP_COUNT 18

// Steps of this folder (the others live with their subjects).
//   CheckFastBootOrder     EFI_UNSUPPORTED when the first active option of
//                          BootOrder is neither the remembered one nor holds
//                          the remembered path; a failed read's status.
//   ConnectBootStorage     LocateDevicePath's status for a remembered path
//                          without a PCI device (EFI_NOT_FOUND without a
//                          remembered path).
EFI_STATUS CheckFastBootOrder(VOID);
EFI_STATUS FastConnectConsoles(VOID);
EFI_STATUS PublishHiiPackages(VOID);
EFI_STATUS RunPlatformInputSteps(VOID);
EFI_STATUS ConnectBootStorage(VOID);
EFI_STATUS ConnectNvmeControllers(VOID);
EFI_STATUS ConnectClass1Sub9Controllers(VOID);
EFI_STATUS RunConnectDoneSteps(VOID);
EFI_STATUS EnterBootFlowServiceStep(VOID);

// TRUE when Handle's PCI device has this base class and subclass.
BOOLEAN IsPciDeviceOfClass(IN EFI_HANDLE Handle, IN UINT8 BaseClass, IN UINT8 SubClass);

// Connects every PCI device of this base class and subclass recursively;
// with ConnectPaths, its device path is then connected as far as it goes.
VOID ConnectPciDevicesOfClass(IN UINT8 BaseClass, IN UINT8 SubClass, IN BOOLEAN ConnectPaths);
