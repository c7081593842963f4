// SPDX-License-Identifier: MIT
//
// The Secure Boot verifier: the security handler that decides from the
// image's origin policy, SecureBoot and AuditMode, its Authenticode
// signatures and its digests checked against db and dbx whether the image may
// run; it records refusals (and, in audit mode, every finding) in the image
// execution information table and publishes the db entry that verified an
// accepted image in the verifying-authority table.
#pragma once

#include "imageverify/SecurityHandler.h"

// Operation bits with which the driver registers the verifier.
#define IMAGE_VERIFICATION_HANDLER_OPERATIONS 0x80000001U

// The verifying-authority table: where in db the verifying entry lies.
struct VERIFYING_AUTHORITY_TABLE {
  UINT32 Offset;
  UINT32 Size;
};

// The verification handler (AuthenticationStatus and BootPolicy unused).
// Returns EFI_SUCCESS when the image may run (always in audit mode);
// EFI_SECURITY_VIOLATION for a refusal under policy 3; EFI_ACCESS_DENIED for
// any other refusal.
EFI_STATUS ImageVerificationHandler(IN UINT32 AuthenticationStatus,
                                    IN const EFI_DEVICE_PATH_PROTOCOL *File OPTIONAL,
                                    IN VOID *FileBuffer OPTIONAL, IN UINTN FileSize,
                                    IN BOOLEAN BootPolicy);

// Asks the crypto service for the signature's digest algorithm and hashes
// the image in hand with it. Returns the crypto service's status on success;
// its error when it cannot tell the algorithm; EFI_UNSUPPORTED for an
// algorithm other than SHA-1/256/384/512; EFI_SECURITY_VIOLATION when the
// image cannot be hashed.
EFI_STATUS SelectDigestAndHash(IN const VOID *AuthData, IN UINTN AuthDataSize);

// Finds the signature blob of the certificate table entry at Offset of the
// image in hand, for a table that ends at End. FALSE stops the walk; TRUE
// with *Blob NULL skips the entry (a type that carries no PKCS#7). *Length
// is the entry's length, by which the walk moves on (rounded up to 8).
BOOLEAN ReadCertificateEntry(IN UINT32 Offset, IN UINT32 End, OUT const UINT8 **Blob,
                             OUT UINT32 *BlobSize, OUT UINT32 *Length);
