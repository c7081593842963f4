// SPDX-License-Identifier: MIT
#include "bootselect/bootstate/FastBootState.h"

#include "common/Memory.h"
#include "common/Pool.h"
#include "devicepath/DevicePathUtilities.h"

// Holds the values that the fast-boot steps and the launchers share, together with their reset and
// a few questions about the policy. Each question tests mFastBootPolicy first, so callers get
// FALSE or NULL while no policy is set.
FAST_BOOT_POLICY *mFastBootPolicy = NULL;
FAST_BOOT_SERVICE_PROTOCOL *mFastBootService = NULL;
UINT8 mFastBootSetup[SETUP_IMAGE_SIZE];
BOOLEAN mFastBootLaunched = FALSE;
LEGACY_USB_STATE_RECORD *mLegacyUsbRecord = NULL;
UINT8 mSavedUsbDeviceState = 0;
BOOLEAN mFastBootUsbConnected = FALSE;
VOID *mSavedUsbRecords = NULL;
UINTN mSavedUsbRecordCount = 0;
EFI_HII_HANDLE mFastBootHiiHandle = NULL;
EFI_HANDLE mFastBootDiskHandle = NULL;
VOID *mFastBootLoadOptions = NULL;
UINT32 mFastBootLoadOptionsSize = 0;
BOOLEAN mBootNextClassPending = FALSE;
UINT16 mBootNextClass = 0;

// Pointers are dropped, not freed, so this belongs before any step that allocates, such as the one
// that fills mFastBootLoadOptions.
VOID ResetFastBootState(VOID) {
  mFastBootPolicy = NULL;
  mFastBootService = NULL;
  ZeroMem(mFastBootSetup, sizeof(mFastBootSetup));
  mFastBootLaunched = FALSE;
  mLegacyUsbRecord = NULL;
  mSavedUsbDeviceState = 0;
  mFastBootUsbConnected = FALSE;
  mSavedUsbRecords = NULL;
  mSavedUsbRecordCount = 0;
  mFastBootHiiHandle = NULL;
  mFastBootDiskHandle = NULL;
  mFastBootLoadOptions = NULL;
  mFastBootLoadOptionsSize = 0;
  mBootNextClassPending = FALSE;
  mBootNextClass = 0;
}

BOOLEAN IsFastBootEnabled(VOID) {
  return mFastBootPolicy != NULL && mFastBootPolicy->FastBootEnabled != 0;
}

// FALSE means either a legacy boot or no policy at all. A caller that must tell them apart checks
// for the policy first, as CheckFastBootDevice does through RememberedDevicePath.
BOOLEAN IsUefiFastBoot(VOID) {
  return mFastBootPolicy != NULL && mFastBootPolicy->BootKind == FAST_BOOT_KIND_UEFI;
}

BOOLEAN IsBootRecordingEnabled(VOID) {
  return mFastBootPolicy != NULL && mFastBootPolicy->RecordingEnabled != 0;
}

// The policy's path belongs to another module; it is used only when it is
// well formed, so that no walk of the fast-boot steps can run past it.
EFI_DEVICE_PATH_PROTOCOL *RememberedDevicePath(VOID) {
  if (mFastBootPolicy == NULL) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = mFastBootPolicy->DevicePath;
  // The result is the policy's own pointer, not a copy, so callers must not free it.
  return Path != NULL && DevicePathIsWellFormed(Path) ? Path : NULL;
}
