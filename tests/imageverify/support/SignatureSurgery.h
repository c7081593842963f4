// SPDX-License-Identifier: MIT
//
// Rewrites the Authenticode signature of a signed fixture, for the cases no
// signing tool makes: RFC 3161 timestamp tokens signed by any certificate at
// any time, under either attribute, or moved from another signature. The
// unauthenticated attributes are outside what the signer signed, so the
// signature itself stays valid.
#pragma once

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
// Image with its certificate table replaced by one entry holding Blob.
std::vector<std::uint8_t> WithSignatureBlob(const std::vector<std::uint8_t> &Image,
                                            const std::vector<std::uint8_t> &Blob);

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
