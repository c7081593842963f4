// SPDX-License-Identifier: MIT
//
// The state of the image being judged, shared by the digest, the database
// checks and the verification handler. One image is verified at a time; the
// handler overwrites this for every image.
#pragma once

#include "uefi/Uefi.h"

#define HASH_ALGORITHM_SHA1   0
#define HASH_ALGORITHM_SHA256 1
#define HASH_ALGORITHM_SHA384 2
#define HASH_ALGORITHM_SHA512 3
#define HASH_ALGORITHM_NONE   4
#define HASH_ALGORITHM_COUNT  4

#define MAX_DIGEST_SIZE 64

struct IMAGE_VERIFICATION_STATE {
  // The image in hand and the offset of its NT headers.
  const UINT8 *ImageBuffer;
  UINTN ImageSize;
  UINT32 PeHeaderOffset;

  // The digest that HashImage last produced.
  UINT8 Digest[MAX_DIGEST_SIZE];
  UINTN DigestSize;        // 0 when no digest has been computed
  EFI_GUID DigestCertType; // the signature list type a hash of this digest has
  UINT8 DigestAlgorithm;   // HASH_ALGORITHM_*, NONE before the first HashImage
  BOOLEAN DigestComputed;  // FALSE when only the regions were checked

  // The db entry that verified the image (offset into the variable data).
  UINT32 AuthorityOffset;
  UINT32 AuthoritySize;

  // Signing time of the timestamp that the last dbt check trusted, in
  // seconds since 1970 (64 bits: times from 2038 on stay later than earlier
  // ones).
  UINT64 TimestampSigningTime;
};

extern IMAGE_VERIFICATION_STATE gVerification;

// Makes Buffer the image in hand and forgets the previous image's digest.
VOID BeginImageVerification(IN const VOID *Buffer, IN UINTN Size);
