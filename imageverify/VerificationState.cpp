// SPDX-License-Identifier: MIT
#include "imageverify/VerificationState.h"

// Holds the one shared verification state and prepares it for each image.
IMAGE_VERIFICATION_STATE gVerification = {};

// Leaves the authority and timestamp fields alone.
VOID BeginImageVerification(IN const VOID *Buffer, IN UINTN Size) {
  gVerification.ImageBuffer = (const UINT8 *)Buffer;
  gVerification.ImageSize = Size;
  gVerification.PeHeaderOffset = 0;
  for (UINTN Index = 0; Index < MAX_DIGEST_SIZE; Index++) {
    gVerification.Digest[Index] = 0;
  }
  gVerification.DigestSize = 0;
  gVerification.DigestCertType = EFI_GUID{};
  // Zero would not do here, as it means SHA-1.
  gVerification.DigestAlgorithm = HASH_ALGORITHM_NONE;
  gVerification.DigestComputed = FALSE;
}
