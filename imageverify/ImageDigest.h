// SPDX-License-Identifier: MIT
//
// The Authenticode digest of the image in hand (gVerification): the image
// bytes except the checksum, the security directory entry and the certificate
// table, with the sections in file order, hashed by the crypto service in one
// call over at most 27 regions of the image buffer.
#pragma once

#include "imageverify/VerificationState.h"

#define MAX_HASH_REGIONS 28

struct HASH_REGION_LIST {
  UINTN Count;
  UINT64 Addresses[MAX_HASH_REGIONS];
  UINT64 Lengths[MAX_HASH_REGIONS];
};

struct HASH_ALGORITHM_INFO {
  UINTN DigestSize;
  const EFI_GUID *HashAlgorithm; // named to the crypto service
  const EFI_GUID *CertType;      // type of a database hash entry of this digest
};

// The algorithm table by HASH_ALGORITHM_* index; NULL above SHA-512.
const HASH_ALGORITHM_INFO *HashAlgorithmInfo(IN UINT8 Index);

// Builds the region list of the image in hand. Returns EFI_SUCCESS;
// EFI_UNSUPPORTED when the headers are not PE32/PE32+ or a region is empty,
// lies outside the image or the count would reach 28; EFI_OUT_OF_RESOURCES
// when the section table cannot be copied for sorting.
EFI_STATUS BuildImageHashRegions(OUT HASH_REGION_LIST *Regions);

// Computes the digest of algorithm Index into gVerification (digest, size,
// certificate type, algorithm). TRUE on success; FALSE for an unknown index, an
// image whose regions cannot be built, or a failure of the crypto service.
BOOLEAN HashImage(IN UINT8 Index);

// As HashImage, but only checks that the digest could be computed: the state
// names algorithm Index with DigestComputed FALSE. Used where the digest's
// value cannot change any decision or record.
BOOLEAN PrepareImageDigest(IN UINT8 Index);
