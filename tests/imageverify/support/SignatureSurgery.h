// SPDX-License-Identifier: MIT
//
// Rewrites the Authenticode signature of a signed fixture, for the cases no
// signing tool makes: RFC 3161 timestamp tokens signed by any certificate at
// any time, under either attribute, or moved from another signature; the
// certificates a signature carries, taken out or added. Neither the
// unauthenticated attributes nor the carried certificates are part of what
// the signer signed, so the signature itself stays valid.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hostdxe::testing {

inline constexpr const char *AuthenticodeTimestampOid = "1.3.6.1.4.1.311.3.3.1";
inline constexpr const char *StandardTimestampOid = "1.2.840.113549.1.9.16.2.14";

// The PKCS#7 blobs of the certificate table entries of a signed PE32+ image,
// in table order, and the first of them.
std::vector<std::vector<std::uint8_t>> SignatureBlobsOf(const std::vector<std::uint8_t> &Image);
std::vector<std::uint8_t> SignatureBlobOf(const std::vector<std::uint8_t> &Image);
// Image with its certificate table replaced by one entry holding Blob, or
// by one entry for each of Blobs.
std::vector<std::uint8_t> WithSignatureBlob(const std::vector<std::uint8_t> &Image,
                                            const std::vector<std::uint8_t> &Blob);
std::vector<std::uint8_t> WithSignatureBlobs(const std::vector<std::uint8_t> &Image,
                                             const std::vector<std::vector<std::uint8_t>> &Blobs);

// The DER certificates Blob carries, in order; Blob carrying Certificates
// (DER) in their place.
std::vector<std::vector<std::uint8_t>> CarriedCertificates(const std::vector<std::uint8_t> &Blob);
std::vector<std::uint8_t>
WithCarriedCertificates(const std::vector<std::uint8_t> &Blob,
                        const std::vector<std::vector<std::uint8_t>> &Certificates);
// Image with its first signature carrying only its signer's certificate.
std::vector<std::uint8_t> CarryingOnlyTheSigner(const std::vector<std::uint8_t> &Image);

// Blob's content (the image digest it carries) signed again by Signer with
// Key, Md being the signer's digest over the signed attributes, carrying
// Carried (DER).
std::vector<std::uint8_t> SignedAgain(const std::vector<std::uint8_t> &Blob, X509 *Signer,
                                      EVP_PKEY *Key, const EVP_MD *Md,
                                      const std::vector<std::vector<std::uint8_t>> &Carried);
// The same by the certificate and key Dir/<Name>.pem and .key, carrying only
// that certificate.
std::vector<std::uint8_t> SignedAgainBy(const std::vector<std::uint8_t> &Blob,
                                        const std::filesystem::path &Dir, const std::string &Name,
                                        const EVP_MD *Md);

// An RFC 3161 token over the signature value of Blob's signer, signed by the
// certificate and key in Dir/<Stamper>.pem and .key, for Time (seconds since
// 1970).
std::vector<std::uint8_t> MakeTimestampToken(const std::vector<std::uint8_t> &Blob,
                                             const std::filesystem::path &Dir,
                                             const std::string &Stamper, std::int64_t Time);
// Blob with Token added as an unauthenticated attribute of its signer.
std::vector<std::uint8_t> WithTimestampToken(const std::vector<std::uint8_t> &Blob,
                                             const std::vector<std::uint8_t> &Token,
                                             const char *Oid);
// The first timestamp token (Authenticode attribute) of Blob's signer.
std::vector<std::uint8_t> TimestampTokenOf(const std::vector<std::uint8_t> &Blob);

} // namespace hostdxe::testing
