// SPDX-License-Identifier: MIT
//
// A test PKI made with openssl at test time, and images signed under it with
// sbsign and osslsigncode: a root CA and a code-signing certificate it
// issued, the root's key under another name (RenamedRootCa), an unrelated CA, a timestamp authority
// for RFC 3161 timestamps (added with osslsigncode's built-in authority), and the chain cases: each
// a signer under the root through one intermediate that may or may not
// issue certificates. Made once in the build tree and shared by every test
// process.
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
  std::vector<std::uint8_t> SignedSha512;           // Unsigned signed by the signer with SHA-512
  static constexpr std::int64_t TimestampTime = 1600000000; // 2020-09-13 12:26:40

  // A chain case: Image is Unsigned signed by <Name>Signer, carrying its
  // chain <Name>Signer, <Name>, TestRootCa (files <Name>Chain.pem, .der of
  // each certificate in Dir).
  struct ChainCase {
    const char *Name;
    const char *Intermediate; // what the intermediate certificate is
  };
  static const std::vector<ChainCase> &ChainCases();
  std::vector<std::uint8_t> ChainImage(const std::string &Name) const;
  // A certificate of the kit in DER, by file name without extension.
  std::vector<std::uint8_t> Der(const std::string &Name) const;

private:
  TestPki();
  void Generate() const;
};

// The SHA-256 (or the SHA-2 digest of Size bytes) of the to-be-signed part
// of a DER certificate.
std::vector<std::uint8_t> CertificateTbsSha256(const std::vector<std::uint8_t> &Der);
std::vector<std::uint8_t> CertificateTbsHash(const std::vector<std::uint8_t> &Der,
                                             std::size_t Size);
std::vector<std::uint8_t> Sha256Of(const std::vector<std::uint8_t> &Bytes);

// An EFI_SIGNATURE_LIST of Type with one signature per datum (all of one
// size), owner GUID all 0x11 bytes.
std::vector<std::uint8_t> SignatureList(const EFI_GUID &Type,
                                        const std::vector<std::vector<std::uint8_t>> &Data);

} // namespace hostdxe::testing
