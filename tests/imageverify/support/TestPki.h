// SPDX-License-Identifier: MIT
//
// A test PKI made with openssl at test time, and images signed under it with
// sbsign: a root CA and a code-signing certificate it issued, an unrelated
// CA, and a timestamp authority for RFC 3161 timestamps (added with
// osslsigncode's built-in authority). Made once in the build tree and shared
// by every test process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "uefi/Guid.h"

namespace hostdxe::testing {

class TestPki {
public:
  // The kit, loaded (or made) on first use.
  static const TestPki &Get();

  std::filesystem::path Dir;
  std::vector<std::uint8_t> CaCertificate;          // DER
  std::vector<std::uint8_t> SignerCertificate;      // DER
  std::vector<std::uint8_t> OtherCaCertificate;     // DER, issued nothing here
  std::vector<std::uint8_t> TsaCertificate;         // DER
  std::vector<std::uint8_t> Unsigned;               // a PE32+ fixture
  std::vector<std::uint8_t> Signed;                 // Unsigned signed by the signer (SHA-256)
  std::vector<std::uint8_t> Timestamped;            // Signed with a timestamp at TimestampTime
  std::vector<std::uint8_t> SignedSha384WithExtras; // SHA-384, carrying the chain and the other CA
  std::vector<std::uint8_t> SignedByOther;          // Unsigned signed by the unrelated CA
  static constexpr std::int64_t TimestampTime = 1600000000; // 2020-09-13 12:26:40

private:
  TestPki();
  void Generate() const;
};

// The SHA-256 of the to-be-signed part of a DER certificate.
std::vector<std::uint8_t> CertificateTbsSha256(const std::vector<std::uint8_t> &Der);
std::vector<std::uint8_t> Sha256Of(const std::vector<std::uint8_t> &Bytes);

// An EFI_SIGNATURE_LIST of Type with one signature per datum (all of one
// size), owner GUID all 0x11 bytes.
std::vector<std::uint8_t> SignatureList(const EFI_GUID &Type,
                                        const std::vector<std::vector<std::uint8_t>> &Data);

} // namespace hostdxe::testing
