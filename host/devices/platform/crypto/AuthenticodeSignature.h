// SPDX-License-Identifier: MIT
//
// One Authenticode signature: a PKCS#7 SignedData whose content is an
// SpcIndirectDataContent carrying the image digest. Parsing, the signature
// check over the content and the certificate walks are done with OpenSSL.
#pragma once

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace hostdxe::crypto {

struct Pkcs7Deleter {
  void operator()(PKCS7 *Value) const { PKCS7_free(Value); }
};
struct X509Deleter {
  void operator()(X509 *Value) const { X509_free(Value); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Deleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// A database entry to check a signature against: a DER certificate, or the
// hash of a certificate's to-be-signed part (32, 48 or 64 bytes).
struct TrustedEntry {
  X509Ptr Certificate;
  std::vector<std::uint8_t> TbsHash;

  // Classifies the entry data: a blob that parses wholly as a DER
  // certificate is a certificate; otherwise, 48, 64 or 80 bytes are a
  // to-be-signed hash followed by a 16-byte revocation time.
  static std::optional<TrustedEntry> FromDatabaseData(std::span<const std::uint8_t> Data);
};

// A certificate chain from a signer towards its root, built only from the
// certificates a SignedData carries; every link's signature is checked.
class CertificateChain {
public:
  CertificateChain(X509 *Signer, STACK_OF(X509) * Pool);
  const std::vector<X509 *> &Certificates() const { return Chain; }
  // TRUE when the entry is a certificate of the chain, issued one of them,
  // or is the to-be-signed hash of one of them.
  bool IsTrustedBy(const TrustedEntry &Entry) const;

private:
  std::vector<X509 *> Chain;
};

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
  // The signing time of an RFC 3161 timestamp whose token is valid, stamps
  // this signature, and is trusted by Entry; seconds since 1970.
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

// The hash of a certificate's to-be-signed part with the digest of that size.
std::vector<std::uint8_t> TbsHash(X509 *Certificate, std::size_t HashSize);

} // namespace hostdxe::crypto
