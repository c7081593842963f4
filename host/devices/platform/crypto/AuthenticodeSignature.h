// SPDX-License-Identifier: MIT
//
// One Authenticode signature: a PKCS#7 SignedData whose content is an
// SpcIndirectDataContent carrying the image digest. Parsing, the signature
// check over the content and the certificate walks are done with OpenSSL.
#pragma once

#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/devices/platform/crypto/CertificateChain.h"

namespace hostdxe::crypto {

struct Pkcs7Deleter {
  void operator()(PKCS7 *Value) const { PKCS7_free(Value); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Deleter>;

class AuthenticodeSignature {
public:
  // NULL when the blob is not a signed Authenticode PKCS#7.
  static std::unique_ptr<AuthenticodeSignature> Parse(std::span<const std::uint8_t> Blob);

  // The digest algorithm of the content (0 SHA-1 .. 3 SHA-512), if known.
  std::optional<std::uint8_t> DigestAlgorithm() const { return Algorithm; }
  // TRUE when the signed content carries exactly this image digest.
  bool ImageDigestEquals(std::span<const std::uint8_t> Digest) const;
  // TRUE when the signer's signature over the content is valid.
  bool SignatureValid() const { return Valid; }
  const CertificateChain &SignerChain() const { return *Chain; }
  // The certificates the SignedData carries that are not in the signer's chain.
  std::vector<X509 *> OtherCertificates() const;
  // The signing time, in seconds since 1970, of an RFC 3161 timestamp token
  // (under the Authenticode or the standard attribute) whose signature is
  // valid, whose message imprint is the hash of this signature's value, whose
  // signer is a time-stamping authority (the time-stamping extended key
  // usage, alone and critical) and validates up to Entry.
  std::optional<std::int64_t> TrustedTimestamp(const TrustedEntry &Entry) const;

private:
  AuthenticodeSignature() = default;
  Pkcs7Ptr Signed;
  std::optional<std::uint8_t> Algorithm;
  std::vector<std::uint8_t> ContentDigest;
  bool Valid = false;
  X509 *Signer = nullptr;
  std::unique_ptr<CertificateChain> Chain;
};

} // namespace hostdxe::crypto
