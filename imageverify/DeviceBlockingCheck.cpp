// SPDX-License-Identifier: MIT
#include "common/ModuleGlobals.h"
#include "imageverify/ImageOrigin.h"
#include "uefi/Protocol/Platform/DeviceBlockPolicy.h"

// Refuses an image when the platform's blocking policy says that the device on its path is
// blocked. Only that definite answer refuses: a missing path, an absent policy protocol or a
// failed query all give EFI_SUCCESS.
static const EFI_GUID gDeviceBlockingPolicyGuid = DEVICE_BLOCKING_POLICY_PROTOCOL_GUID;

// Remembered once found; while the policy is absent it is looked up again
// at every call.
static DEVICE_BLOCKING_POLICY_PROTOCOL *mDeviceBlockingPolicy = NULL;

VOID ResetDeviceBlockingCheck(VOID) {
  mDeviceBlockingPolicy = NULL;
}

EFI_STATUS DeviceBlockingCheck(IN UINT32 AuthenticationStatus,
                               IN const EFI_DEVICE_PATH_PROTOCOL *File OPTIONAL,
                               IN VOID *FileBuffer OPTIONAL, IN UINTN FileSize,
                               IN BOOLEAN BootPolicy) {
  (VOID) AuthenticationStatus;
  (VOID) FileBuffer;
  (VOID) FileSize;
  (VOID) BootPolicy;
  if (File == NULL) {
    return EFI_SUCCESS;
  }
  if (mDeviceBlockingPolicy == NULL &&
      EFI_ERROR(
          gBS->LocateProtocol(&gDeviceBlockingPolicyGuid, NULL, (VOID **)&mDeviceBlockingPolicy))) {
    // Cleared so that the next call looks the protocol up again instead of using whatever the
    // failed call left.
    mDeviceBlockingPolicy = NULL;
    return EFI_SUCCESS;
  }
  // Starts as allowed, so a policy that succeeds without writing State does not block the image.
  INT32 State = DEVICE_BLOCK_STATE_ALLOWED;
  EFI_STATUS Status = mDeviceBlockingPolicy->GetDeviceBlockState(
      mDeviceBlockingPolicy, (EFI_DEVICE_PATH_PROTOCOL *)File, &State);
  // State counts only with exactly EFI_SUCCESS; a warning status is treated like an error and the
  // image passes.
  if (Status == EFI_SUCCESS && State == DEVICE_BLOCK_STATE_BLOCKED) {
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_SUCCESS;
}
