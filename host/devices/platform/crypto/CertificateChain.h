// SPDX-License-Identifier: MIT
//
// The certificates behind a signer, and the questions a signature database
// asks of them:
// - Is the signer trusted through an allowed entry? OpenSSL's path
//   validation answers, with the entry as the only trust anchor wherever it
//   sits in the chain (basic constraints, key usage where present and path
//   lengths are checked; validity dates are not, as the firmware has no
//   trusted clock; no extended key usage is asked for).
// - Is the signer revoked by a forbidden entry? Any certificate the signer's
//   certificate descends from by signature counts, whatever its constraints
//   say, so that a revoked certificate can never be stepped around.
// - Is the chain as validated up to an allowed entry revoked? The
//   certificates a signature carries are not signed and may be left out, so
//   the anchor itself and every certificate of the validated path are
//   judged, whatever the signature carries.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace hostdxe::crypto {

struct X509Deleter {
  void operator()(X509 *Value) const { X509_free(Value); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// A database entry to check a signature against, of the kind its signature
// list's type names: a DER certificate, or the hash of a certificate's
// to-be-signed part (32, 48 or 64 bytes).
struct TrustedEntry {
  X509Ptr Certificate;
  std::vector<std::uint8_t> TbsHash;

  // A certificate entry: Data must be one whole DER certificate.
  static std::optional<TrustedEntry> FromCertificate(std::span<const std::uint8_t> Data);
  // A certificate-hash entry: the first HashSize bytes of Data (a revocation
  // time may follow); nothing when Data is shorter or HashSize is not a
  // SHA-256, SHA-384 or SHA-512 size.
  static std::optional<TrustedEntry> FromTbsHash(std::span<const std::uint8_t> Data,
                                                 std::size_t HashSize);
};

class CertificateChain {
public:
  // The most certificates the revocation walk follows: the signer and those
  // above it. Real chains hold three or four.
  static constexpr std::size_t MaxAncestors = 32;

  // Signer and Pool (the certificates a SignedData carries) stay owned by
  // the caller and must outlive the chain.
  CertificateChain(X509 *Signer, STACK_OF(X509) * Pool);
  // The signer, then each issuer found in the pool by name and signature.
  const std::vector<X509 *> &Certificates() const { return Chain; }
  X509 *Signer() const { return Leaf; }

  // TRUE when the signer validates up to the entry: the entry's certificate,
  // or the certificate of the signer's ancestry whose to-be-signed hash the
  // entry is, taken as the trust anchor.
  bool IsTrustedBy(const TrustedEntry &Entry) const;
  // TRUE when the entry is, issued, or is the to-be-signed hash of, the
  // signer or a certificate it descends from.
  bool IsRevokedBy(const TrustedEntry &Entry) const;
  // TRUE when the signer validates up to Anchor (as for IsTrustedBy) and
  // Revocation is, issued, or is the to-be-signed hash of, a certificate of
  // the validated path, the anchor included.
  bool IsRevokedThrough(const TrustedEntry &Anchor, const TrustedEntry &Revocation) const;

private:
  std::vector<X509Ptr> PathUpTo(X509 *Anchor) const;
  std::vector<X509 *> AnchorsOf(const TrustedEntry &Entry) const;
  void FindAncestry();

  X509 *Leaf;
  STACK_OF(X509) * Pool;
  std::vector<X509 *> Chain;
  // The signer and the carried certificates it descends from by signature.
  std::vector<X509 *> Ancestry;
};

// The hash of a certificate's to-be-signed part with the digest of that size.
std::vector<std::uint8_t> TbsHash(X509 *Certificate, std::size_t HashSize);

} // namespace hostdxe::crypto
