// SPDX-License-Identifier: MIT
//
// The platform's crypto service: another firmware module's protocol that does
// the hashing and the PKCS#7 work for the image verifier. The verifier never
// computes a digest or parses ASN.1 itself; it hands the image regions and the
// signature blobs to this service.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

#define CRYPTO_SERVICE_PROTOCOL_GUID                                                               \
  EFI_GUID_VALUE(0x5F87BA17, 0x957D, 0x433D, 0x9E, 0x15, 0xC0, 0xE7, 0xC8, 0x79, 0x88, 0x99)

struct CRYPTO_SERVICE_PROTOCOL;

// Operation codes of Pkcs7Operation.
#define CRYPTO_PKCS7_RELEASE                 0  // release the state kept for one signature
#define CRYPTO_PKCS7_VERIFY_ALLOWED          1  // verify against one allowed-database entry
#define CRYPTO_PKCS7_GET_DIGEST_ALG          6  // report the signature's digest algorithm
#define CRYPTO_PKCS7_VERIFY_FORBIDDEN        12 // verify against one forbidden-database entry
#define CRYPTO_PKCS7_VERIFY_ANCHOR_FORBIDDEN 13 // check a forbidden entry on an anchor's chain
#define CRYPTO_PKCS7_VERIFY_TIMESTAMP        16 // verify the timestamp against one timestamp entry
#define CRYPTO_PKCS7_SIGNER_CERTS            17 // list the signer's certificate chain
#define CRYPTO_PKCS7_OTHER_CERTS             18 // list the other certificates the signature carries

// Flags passed with the operations above.
#define CRYPTO_PKCS7_FLAGS_ALGORITHM 1
#define CRYPTO_PKCS7_FLAGS_DATABASE  3

// The kind of the trusted entry of a database check, added to
// CRYPTO_PKCS7_FLAGS_DATABASE. It follows the entry's signature list type, so
// that the service never guesses a kind from a length.
#define CRYPTO_TRUSTED_KIND_MASK   0x0F00
#define CRYPTO_TRUSTED_CERTIFICATE 0x0000 // a DER X.509 certificate
#define CRYPTO_TRUSTED_TBS_SHA256  0x0100 // a certificate's to-be-signed SHA-256, then more bytes
#define CRYPTO_TRUSTED_TBS_SHA384  0x0200 // the same with SHA-384
#define CRYPTO_TRUSTED_TBS_SHA512  0x0300 // the same with SHA-512

// The kind of the trust anchor of CRYPTO_PKCS7_VERIFY_ANCHOR_FORBIDDEN: a
// CRYPTO_TRUSTED_* value moved up by four bits, beside the forbidden entry's.
#define CRYPTO_ANCHOR_KIND_SHIFT        4
#define CRYPTO_ANCHOR_KIND(TrustedKind) ((UINT32)(TrustedKind) << CRYPTO_ANCHOR_KIND_SHIFT)

// Digest algorithm byte returned by CRYPTO_PKCS7_GET_DIGEST_ALG.
#define CRYPTO_DIGEST_SHA1   0
#define CRYPTO_DIGEST_SHA256 1
#define CRYPTO_DIGEST_SHA384 2
#define CRYPTO_DIGEST_SHA512 3

// Certificate list returned by CRYPTO_PKCS7_SIGNER_CERTS and
// CRYPTO_PKCS7_OTHER_CERTS in one pool block that the caller frees: one count
// byte, then that many packed entries.
#pragma pack(push, 1)
struct CRYPTO_CERTIFICATE_LIST_ENTRY {
  UINT32 CertificateSize;
  UINT64 CertificateAddress; // a DER certificate inside the same block
};
#pragma pack(pop)
static_assert(sizeof(CRYPTO_CERTIFICATE_LIST_ENTRY) == 12, "certificate list entries are packed");

// The first member is reserved for services these drivers do not use.
typedef EFI_STATUS(EFIAPI *CRYPTO_SERVICE_RESERVED)(IN CRYPTO_SERVICE_PROTOCOL *This);

// PKCS#7 work on one Authenticode signature blob (P7Data, P7Size). Trusted is
// one database entry's signature data (for the verification operations), of
// the kind CRYPTO_TRUSTED_* in Flags names. Data and DataSize carry the
// operation's input and output:
// - VERIFY_ALLOWED, VERIFY_FORBIDDEN, VERIFY_TIMESTAMP: *Data points at the
//   image digest, *DataSize is its size; VERIFY_TIMESTAMP leaves the
//   timestamp's signing time (seconds since 1970) in *DataSize on success.
// - VERIFY_ANCHOR_FORBIDDEN: Trusted is a forbidden-database entry; *Data
//   points at the signature data of an allowed-database entry that
//   VERIFY_ALLOWED accepted for this blob and digest, *DataSize is its size,
//   its kind is CRYPTO_ANCHOR_KIND(CRYPTO_TRUSTED_*) in Flags. EFI_SUCCESS
//   when the forbidden entry is, issued, or is the to-be-signed hash of, a
//   certificate of the path that validates from the signer up to that
//   anchor, the anchor included, whatever the signature carries.
// - GET_DIGEST_ALG: *Data points at one byte that receives the algorithm.
// - SIGNER_CERTS, OTHER_CERTS: *Data is NULL on entry and receives a pool
//   certificate list (or stays NULL), *DataSize its size.
// Returns EFI_SUCCESS when the operation succeeded (for VERIFY_ALLOWED,
// VERIFY_FORBIDDEN and VERIFY_TIMESTAMP: when the signature is valid for the
// digest and chains to, or carries a certificate whose to-be-signed hash is,
// the trusted entry). The VERIFY_* operations return EFI_COMPROMISED_DATA
// when Trusted is not of the kind its flags name (not exactly one DER
// certificate, or shorter than its hash), so that the caller can tell a
// malformed entry from one that does not match.
typedef EFI_STATUS(EFIAPI *CRYPTO_SERVICE_PKCS7_OPERATION)(
    IN CRYPTO_SERVICE_PROTOCOL *This, IN const VOID *P7Data, IN UINTN P7Size,
    IN const VOID *Trusted OPTIONAL, IN UINTN TrustedSize, IN OUT VOID **Data OPTIONAL,
    IN OUT UINTN *DataSize OPTIONAL, IN UINT8 Operation, IN UINT32 Flags);

// Hashes the concatenation of Count regions (Addresses[i], Lengths[i]) with
// the algorithm named by its hash-algorithm GUID into Digest (64 bytes, of
// which the algorithm's digest size is written). EFI_SUCCESS, or
// EFI_UNSUPPORTED for an unknown algorithm, EFI_INVALID_PARAMETER for NULL
// arrays or digest.
typedef EFI_STATUS(EFIAPI *CRYPTO_SERVICE_HASH_REGIONS)(IN CRYPTO_SERVICE_PROTOCOL *This,
                                                        IN const EFI_GUID *HashAlgorithm,
                                                        IN UINTN Count, IN const UINT64 *Addresses,
                                                        IN const UINT64 *Lengths,
                                                        OUT UINT8 *Digest);

struct CRYPTO_SERVICE_PROTOCOL {
  CRYPTO_SERVICE_RESERVED Reserved;
  CRYPTO_SERVICE_PKCS7_OPERATION Pkcs7Operation;
  CRYPTO_SERVICE_HASH_REGIONS HashRegions;
};
