// SPDX-License-Identifier: MIT
//
// BootSelect's module state: set at driver entry or by the BDS entry, read by
// the boot flow steps. It lives until the end of boot services.
#pragma once

#include "bootselect/SetupOffsets.h"
#include "uefi/DxeServices.h"
#include "uefi/Hob.h"
#include "uefi/Protocol/Hii.h"
#include "uefi/Uefi.h"

// Located once at driver entry; a missing protocol stays NULL.
extern EFI_HII_STRING_PROTOCOL *mHiiString;
extern EFI_HII_DATABASE_PROTOCOL *mHiiDatabase;
extern VOID *mHiiConfigRouting;
extern VOID *mHiiFont;
extern VOID *mHiiImage;
extern EFI_DXE_SERVICES *mDxeServices;
extern VOID *mHobList;

// Always FALSE in the boot-services build of the driver.
extern BOOLEAN mInSmm;

// The Setup variable as read at entry, and whether the read succeeded.
extern UINT8 mSetupImage[SETUP_IMAGE_SIZE];
extern BOOLEAN mSetupImageValid;

// The option-ROM launch policy record: Setup bytes 3479-3483, or the built-in
// defaults 2, 0, 1, 1, 1 when Setup cannot be read.
extern UINT8 mOptionRomPolicy[OPTION_ROM_POLICY_SIZE];

extern BOOLEAN mLegacyBiosPresent;

// One runtime-services data block used by the firmware-update steps.
#define RUNTIME_SCRATCH_SIZE 0x10048
extern VOID *mRuntimeScratch;

// Set by the boot-reset request protocol; the pre-boot reset check then resets.
extern BOOLEAN mBootResetRequested;

// EfiBootServicesData pages in the memory map at driver entry (0 when the sum
// does not fit in 32 bits).
extern UINT32 mBootServicesDataPages;

// Taken by the BDS entry.
extern EFI_BOOT_MODE mBootMode;
extern UINTN mBdsHandleCount;
extern EFI_HANDLE *mBdsHandles;

// The firmware-volume handles taken at end of DXE; the firmware load file
// reads from them.
extern UINTN mFvHandleCount;
extern EFI_HANDLE *mFvHandles;

// The ISA bridge the fast-boot console connection remembered (handle and
// path); the connect-everything pass looks for a floppy controller below it.
extern EFI_HANDLE mIsaBridgeHandle;
extern EFI_DEVICE_PATH_PROTOCOL *mIsaBridgePath;

// Events created by the library set-up routines, closed by the tear-down.
extern EFI_EVENT mLegacyBiosNotifyEvent;
extern EFI_EVENT mLegacyBiosSetupEvent;
extern EFI_EVENT mTrustedDeviceNotifyEvent;
extern EFI_EVENT mSetupEvent;

// Puts every value above back to its initial one. The driver entry calls it
// first: a driver started again in the same process (unit tests link the
// driver's library into one binary) must not see handles, pool buffers or
// events of a platform that is gone.
VOID ResetBootSelectState(VOID);
