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
#include <string>
#include <vector>

#include "host/devices/platform/crypto/CertificateChain.h"

namespace hostdxe::crypto {

struct Pkcs7Deleter {
  void operator()(PKCS7 *Value) const { PKCS7_free(Value); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Deleter>;

class AuthenticodeSignature {
public:
  // The most certificates a SignedData (the signature or a timestamp token)
  // may carry. Real signatures carry the signer and the two or three
  // certificates above it; each carried certificate costs work in every
  // database check, and anyone can make a signature that carries thousands.
  static constexpr std::size_t MaxCarriedCertificates = 64;

  // NULL when the blob is not a signed Authenticode PKCS#7, or carries more
  // than MaxCarriedCertificates certificates; Problem (when given) then says
  // which, in words.
  static std::unique_ptr<AuthenticodeSignature> Parse(std::span<const std::uint8_t> Blob,
                                                      std::string *Problem = nullptr);

  // The digest algorithm of the content (0 SHA-1 .. 3 SHA-512), if known.
  std::optional<std::uint8_t> DigestAlgorithm() const { return Algorithm; }
  // TRUE when the signed content carries exactly this image digest.
  bool ImageDigestEquals(std::span<const std::uint8_t> Digest) const;
  // TRUE when the signer's signature over the content is valid and made with
  // a digest of SHA-256 or stronger.
  bool SignatureValid() const { return Valid; }
  // The name of a signer's digest weaker than SHA-256 ("MD5", "SHA-1"), for
  // which the signature does not count as valid; nothing when there is none.
  const std::optional<std::string> &WeakSignerDigest() const { return WeakDigest; }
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
  std::optional<std::string> WeakDigest;
  X509 *Signer = nullptr;
  std::unique_ptr<CertificateChain> Chain;
};

} // namespace hostdxe::crypto
