// SPDX-License-Identifier: MIT
//
// The fast-boot part of BootSelect's module state: what TryFastBoot located,
// what the fast-boot steps hand on to each other and to the closing steps,
// and the boot-class request of BootNext. It lives until the end of boot
// services; the driver entry clears it.
#pragma once

#include "bootselect/SetupOffsets.h"
#include "uefi/Protocol/Hii.h"
#include "uefi/Protocol/Platform/FastBoot.h"
#include "uefi/Protocol/Platform/LegacyUsb.h"
#include "uefi/Uefi.h"

// The policy record of the fast-boot policy protocol, and the fast-boot
// service; NULL when absent.
extern FAST_BOOT_POLICY *mFastBootPolicy;
extern FAST_BOOT_SERVICE_PROTOCOL *mFastBootService;

// The Setup image TryFastBoot read for its preconditions.
extern UINT8 mFastBootSetup[SETUP_IMAGE_SIZE];

// Set just before control passes to the remembered boot.
extern BOOLEAN mFastBootLaunched;

// The USB state the console step saved from the legacy USB record (and the
// record itself), the USB-connected flag, and the USB records saved through
// the boot-option hook, released by the closing steps.
extern LEGACY_USB_STATE_RECORD *mLegacyUsbRecord;
extern UINT8 mSavedUsbDeviceState;
extern BOOLEAN mFastBootUsbConnected;
extern VOID *mSavedUsbRecords;
extern UINTN mSavedUsbRecordCount;

// The package list the fast-boot steps published; the closing steps remove it.
extern EFI_HII_HANDLE mFastBootHiiHandle;

// The legacy boot disk the device check found, for the launch.
extern EFI_HANDLE mFastBootDiskHandle;

// The stored load options of the remembered loader (a pool copy), for the
// launch.
extern VOID *mFastBootLoadOptions;
extern UINT32 mFastBootLoadOptionsSize;

// A BootNext that names a boot class (80h-83h) rather than an option.
extern BOOLEAN mBootNextClassPending;
extern UINT16 mBootNextClass;

// Clears every field above (the driver entry calls it).
VOID ResetFastBootState(VOID);

// TRUE when the policy exists and fast boot is enabled; the helpers below
// read the policy's fields and give FALSE/0 without one.
BOOLEAN IsFastBootEnabled(VOID);
BOOLEAN IsUefiFastBoot(VOID);
BOOLEAN IsBootRecordingEnabled(VOID);
// The remembered device path, when the policy holds a well-formed one.
EFI_DEVICE_PATH_PROTOCOL *RememberedDevicePath(VOID);
