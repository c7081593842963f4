// SPDX-License-Identifier: MIT
#include "imageverify/ImageVerifyState.h"

// Holds the verifier's settings and maps an image's origin to a policy. The initial values are
// strict: SecureBoot is 1, the three media bytes deny on failure, and without a classifier
// ImageOriginOf reports each path as unclassified, which ImagePolicyForOrigin also answers with
// deny on failure.
IMAGE_VERIFY_MODULE_STATE gImageVerifyState = {
    1,
    {0x01, 0x00, 0x00, 0x01, IMAGE_POLICY_DENY_ON_FAILURE, IMAGE_POLICY_DENY_ON_FAILURE,
     IMAGE_POLICY_DENY_ON_FAILURE},
    NULL,
    NULL,
};

UINT8 ImagePolicyForOrigin(IN UINT8 Origin) {
  switch (Origin) {
  case IMAGE_ORIGIN_FIRMWARE:
    return IMAGE_POLICY_ALWAYS_RUN;
  case IMAGE_ORIGIN_OPTION_ROM:
    return gImageVerifyState.PolicyRecord[POLICY_RECORD_OPTION_ROM_INDEX];
  case IMAGE_ORIGIN_REMOVABLE:
    return gImageVerifyState.PolicyRecord[POLICY_RECORD_REMOVABLE_INDEX];
  case IMAGE_ORIGIN_FIXED:
    return gImageVerifyState.PolicyRecord[POLICY_RECORD_FIXED_MEDIA_INDEX];
  default:
    return IMAGE_POLICY_DENY_ON_FAILURE;
  }
}

UINT8 ImageOriginOf(IN const EFI_DEVICE_PATH_PROTOCOL *File OPTIONAL) {
  if (File == NULL || gImageVerifyState.GetImageOrigin == NULL) {
    return IMAGE_ORIGIN_UNCLASSIFIED;
  }
  return gImageVerifyState.GetImageOrigin(File);
}
