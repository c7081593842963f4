// SPDX-License-Identifier: MIT
#include "bootselect/flow/BootSelectState.h"

// Holds the storage behind the driver's shared state, which starts out as nothing found: NULL
// pointers, zero counts and FALSE flags. Each handle count begins at 0 beside its NULL array, so a
// loop bounded by the count does not touch the array before a snapshot fills both.
EFI_HII_STRING_PROTOCOL *mHiiString = NULL;
EFI_HII_DATABASE_PROTOCOL *mHiiDatabase = NULL;
VOID *mHiiConfigRouting = NULL;
VOID *mHiiFont = NULL;
VOID *mHiiImage = NULL;
EFI_DXE_SERVICES *mDxeServices = NULL;
VOID *mHobList = NULL;
BOOLEAN mInSmm = FALSE;
UINT8 mSetupImage[SETUP_IMAGE_SIZE] = {};
BOOLEAN mSetupImageValid = FALSE;
UINT8 mOptionRomPolicy[OPTION_ROM_POLICY_SIZE] = {};
BOOLEAN mLegacyBiosPresent = FALSE;
VOID *mRuntimeScratch = NULL;
BOOLEAN mBootResetRequested = FALSE;
UINT32 mBootServicesDataPages = 0;
EFI_BOOT_MODE mBootMode = 0;
UINTN mBdsHandleCount = 0;
EFI_HANDLE *mBdsHandles = NULL;
UINTN mFvHandleCount = 0;
EFI_HANDLE *mFvHandles = NULL;
EFI_HANDLE mIsaBridgeHandle = NULL;
EFI_DEVICE_PATH_PROTOCOL *mIsaBridgePath = NULL;
EFI_EVENT mLegacyBiosNotifyEvent = NULL;
EFI_EVENT mLegacyBiosSetupEvent = NULL;
EFI_EVENT mTrustedDeviceNotifyEvent = NULL;
EFI_EVENT mSetupEvent = NULL;

VOID ResetBootSelectState(VOID) {
  mHiiString = NULL;
  mHiiDatabase = NULL;
  mHiiConfigRouting = NULL;
  mHiiFont = NULL;
  mHiiImage = NULL;
  mDxeServices = NULL;
  mHobList = NULL;
  mInSmm = FALSE;
  // Before the system table is taken: no boot service may be used here.
  for (UINTN Index = 0; Index < SETUP_IMAGE_SIZE; Index++) {
    mSetupImage[Index] = 0;
  }
  mSetupImageValid = FALSE;
  for (UINTN Index = 0; Index < OPTION_ROM_POLICY_SIZE; Index++) {
    mOptionRomPolicy[Index] = 0;
  }
  mLegacyBiosPresent = FALSE;
  mRuntimeScratch = NULL;
  mBootResetRequested = FALSE;
  mBootServicesDataPages = 0;
  mBootMode = 0;
  mBdsHandleCount = 0;
  mBdsHandles = NULL;
  mFvHandleCount = 0;
  mFvHandles = NULL;
  mIsaBridgeHandle = NULL;
  mIsaBridgePath = NULL;
  mLegacyBiosNotifyEvent = NULL;
  mLegacyBiosSetupEvent = NULL;
  mTrustedDeviceNotifyEvent = NULL;
  mSetupEvent = NULL;
}
