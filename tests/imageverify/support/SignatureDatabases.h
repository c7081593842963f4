// SPDX-License-Identifier: MIT
//
// Database contents for the verification handler tests, made from the test
// PKI: the root CA as db, the signer revoked by its to-be-signed hash, an
// image's own Authenticode SHA-256.
#pragma once

#include <cstdint>
#include <vector>

namespace hostdxe::testing {

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> A, const std::vector<std::uint8_t> &B);

// An X.509 list holding the test root CA.
std::vector<std::uint8_t> CaInDb();
// An X.509-SHA256 list revoking the signer from Year-Month-01 (Month 0 gives
// an invalid time, Year 0 an all-zero one), or the same for a DER
// certificate.
std::vector<std::uint8_t> RevokedSigner(std::uint16_t Year, std::uint8_t Month);
std::vector<std::uint8_t> RevokedByHash(const std::vector<std::uint8_t> &Certificate,
                                        std::uint16_t Year, std::uint8_t Month);
// A SHA-256 list holding the image's Authenticode SHA-256 (a fixture image).
std::vector<std::uint8_t> ImageSha256In(const std::vector<std::uint8_t> &Image);

} // namespace hostdxe::testing
