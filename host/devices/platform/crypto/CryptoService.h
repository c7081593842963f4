// SPDX-License-Identifier: MIT
//
// The platform crypto service on OpenSSL, as the image verifier calls it.
//
// HashRegions hashes a list of memory regions in place with one EVP digest
// context (SHA-1, SHA-256, SHA-384 or SHA-512): nothing is copied.
//
// Pkcs7Operation works on one Authenticode signature blob. The blob is parsed
// and its signature over the content checked once; the result is kept until
// operation 0 (or a different blob) so that the database walk, which asks the
// same question of every entry, costs one parse. Operations:
//   0  release the state kept for the blob; always EFI_SUCCESS.
//   1  allowed-database check, 12 forbidden-database check: EFI_SUCCESS when
//      the content carries the image digest given in *Data/*DataSize, the
//      signer's signature is valid, and the trusted entry (Trusted,
//      TrustedSize) answers for the signer. The entry's kind comes with the
//      flags (CRYPTO_TRUSTED_*, from its signature list's type): a whole DER
//      certificate, or a to-be-signed hash that the entry's first 32, 48 or
//      64 bytes hold. For 1 the signer must validate up to the entry as its
//      trust anchor (see CertificateChain.h); for 12 the entry need only be,
//      have issued, or be the to-be-signed hash of, a certificate the signer
//      descends from. Chains are built only from the certificates the
//      signature carries.
//   13 forbidden-database check of a trust anchor: EFI_SUCCESS when the
//      signer validates up to the allowed-database entry at *Data/*DataSize
//      (its kind CRYPTO_ANCHOR_KIND(CRYPTO_TRUSTED_*) in the flags) and the
//      trusted entry is, issued, or is the to-be-signed hash of, a
//      certificate of that validated path, the anchor included. The path
//      does not depend on what the signature carries beyond it, so leaving a
//      revoked certificate out of a signature does not step around it.
//   For 1, 12, 13 and 16, a trusted entry that is not of its kind (not
//   exactly one DER certificate, or shorter than its hash) gives
//   EFI_COMPROMISED_DATA, so that a forbidden database can forbid on it.
//   16 timestamp check: EFI_SUCCESS when the signer carries an RFC 3161
//      timestamp token (unauthenticated attribute 1.3.6.1.4.1.311.3.3.1 or
//      id-aa-timeStampToken) whose signature is valid, whose message imprint
//      is the hash of the signer's signature value, and whose signer is a
//      time-stamping authority that validates up to the entry as for 1;
//      *DataSize then holds the signing time in seconds since 1970.
//   6  the content's digest algorithm into the byte at *Data (0 SHA-1,
//      1 SHA-256, 2 SHA-384, 3 SHA-512); EFI_UNSUPPORTED for another one.
//   17 the signer's chain, signer first; 18 the other certificates the
//      signature carries. *Data receives one pool block: a count byte, the
//      packed 12-byte entries { u32 size; u64 address }, then the DER
//      certificates the entries point at (at most 255 are listed). *Data
//      stays NULL when there is none.
// A blob that does not parse as an Authenticode signature, or that carries
// more than AuthenticodeSignature::MaxCarriedCertificates certificates,
// gives EFI_SECURITY_VIOLATION for every operation but 0; so does, for the
// checks, a signature whose signer's digest is weaker than SHA-256. Certificate validity
// periods are not checked: the firmware has no trusted clock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/devices/platform/crypto/AuthenticodeSignature.h"
#include "uefi/Protocol/Platform/CryptoService.h"
#include "uefi/Uefi.h"

namespace hostdxe::crypto {

class CryptoService {
public:
  // Certificate lists handed to the caller come from BootServices' pool.
  explicit CryptoService(EFI_BOOT_SERVICES *BootServices);
  CryptoService(const CryptoService &) = delete;
  CryptoService &operator=(const CryptoService &) = delete;

  CRYPTO_SERVICE_PROTOCOL *Protocol() { return &Self.Protocol; }

  EFI_STATUS Pkcs7(std::span<const std::uint8_t> Blob, std::span<const std::uint8_t> Trusted,
                   VOID **Data, UINTN *DataSize, UINT8 Operation, UINT32 Flags);
  static EFI_STATUS Hash(const EFI_GUID &Algorithm, std::span<const UINT64> Addresses,
                         std::span<const UINT64> Lengths, UINT8 *Digest);

private:
  struct Instance {
    CRYPTO_SERVICE_PROTOCOL Protocol; // first, so that This leads back to the instance
    CryptoService *Owner;
  };
  static EFI_STATUS EFIAPI ReservedShim(CRYPTO_SERVICE_PROTOCOL *This);
  static EFI_STATUS EFIAPI Pkcs7Shim(CRYPTO_SERVICE_PROTOCOL *This, const VOID *P7Data,
                                     UINTN P7Size, const VOID *Trusted, UINTN TrustedSize,
                                     VOID **Data, UINTN *DataSize, UINT8 Operation, UINT32 Flags);
  static EFI_STATUS EFIAPI HashShim(CRYPTO_SERVICE_PROTOCOL *This, const EFI_GUID *HashAlgorithm,
                                    UINTN Count, const UINT64 *Addresses, const UINT64 *Lengths,
                                    UINT8 *Digest);

  const AuthenticodeSignature *SignatureFor(std::span<const std::uint8_t> Blob);
  EFI_STATUS CertificateList(const std::vector<X509 *> &Certificates, VOID **Data, UINTN *DataSize);

  Instance Self;
  EFI_BOOT_SERVICES *Boot;
  std::vector<std::uint8_t> CachedBlob;
  std::unique_ptr<AuthenticodeSignature> Cached;
};

} // namespace hostdxe::crypto
