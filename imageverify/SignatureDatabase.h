// SPDX-License-Identifier: MIT
//
// Checks of the image in hand against the signature databases db, dbx and
// dbt: is its current digest listed, and does one of its signatures verify
// against a listed certificate or certificate hash.
#pragma once

#include "uefi/Uefi.h"

// Check modes handed to the crypto service.
#define DATABASE_CHECK_ALLOWED   1
#define DATABASE_CHECK_FORBIDDEN 12
#define DATABASE_CHECK_TIMESTAMP 16

#define EFI_SIGNATURE_LIST_HEADER_SIZE 28
#define EFI_SIGNATURE_OWNER_SIZE       16

// Reads a variable into a pool buffer: *Buffer (which may be NULL, then the
// size is taken as 0) is reused when large enough, else freed and replaced
// by one of the reported size. Returns the last GetVariable status, or
// EFI_OUT_OF_RESOURCES when the larger buffer cannot be had. The caller
// frees *Buffer.
EFI_STATUS ReadVariableToPool(IN const CHAR16 *Name, IN const EFI_GUID *VendorGuid,
                              IN OUT UINTN *DataSize, IN OUT VOID **Buffer);

// TRUE when the current digest is listed as a hash of its certificate type.
// An unreadable dbx (other than absent) answers TRUE.
BOOLEAN IsDigestInDatabase(IN const CHAR16 *VariableName);

// TRUE when the signature blob verifies against an entry of the database in
// the given mode. In db (mode 1) the verifying entry is recorded as the
// verifying authority. In dbx (mode 12) an entry forbids a signature when it
// revokes a certificate the signature carries, or a certificate of the chain
// from the signer up to a db entry the signer validates up to (that entry
// included); a certificate hash with a time of revocation does not forbid a
// signature whose timestamp, trusted through dbt, is older than the
// revocation; an entry that cannot be matched forbids every signature.
BOOLEAN IsSignatureInDatabase(IN const VOID *AuthData, IN UINTN AuthDataSize,
                              IN const CHAR16 *VariableName, IN UINT8 Mode);

// Seconds since 1970-01-01 00:00:00 of Time (Nanosecond, TimeZone and
// Daylight ignored). EFI_SUCCESS, or EFI_INVALID_PARAMETER (Seconds 0) for a
// year before 1970 or a field out of range.
EFI_STATUS TimeToSeconds(IN const EFI_TIME *Time, OUT UINT64 *Seconds);

// TRUE when the database could decide a digest check for digests of
// CertType: it holds a list of that type reached by the walk, or (for dbx)
// it cannot be read. Lets the verifier skip digests no check can use.
BOOLEAN DatabaseMayHoldDigestType(IN const CHAR16 *VariableName, IN const EFI_GUID *CertType);
