// SPDX-License-Identifier: MIT
//
// EFI_SIGNATURE_LIST records as hostdxe esl writes them and hostdxe vars
// shows them: certificates read from PEM or DER files, each in an X.509
// list of its own (their sizes differ), and digests gathered into one list
// per digest type; and the subject, issuer and fingerprint of a certificate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "uefi/Uefi.h"

namespace hostdxe::tool {

// The DER certificates of a file: one DER certificate, or every certificate
// of a PEM file. Throws InputFileError "FILE: reason" when the file cannot
// be read or holds none.
std::vector<std::vector<std::uint8_t>> ReadCertificates(const std::filesystem::path &File);

struct CertificateInfo {
  std::string Subject, Issuer; // one-line RFC 2253 form, "CN=...,O=..."
  std::string Sha256;          // fingerprint of the DER bytes, AA:BB:...
};
// nullopt when Der is not one whole certificate.
std::optional<CertificateInfo> DescribeCertificate(std::span<const std::uint8_t> Der);

class SignatureListWriter {
public:
  explicit SignatureListWriter(const EFI_GUID &OwnerGuid) : Owner(OwnerGuid) {}

  void AddCertificate(std::span<const std::uint8_t> Der);
  // Digest is 20, 32, 48 or 64 bytes (SHA-1, SHA-256, SHA-384, SHA-512);
  // throws std::invalid_argument for any other size.
  void AddDigest(std::span<const std::uint8_t> Digest);
  // The lists: certificates in the order added, then one list per digest type.
  std::vector<std::uint8_t> Bytes() const;

private:
  EFI_GUID Owner;
  std::vector<std::vector<std::uint8_t>> Certificates;
  std::vector<std::vector<std::uint8_t>> Digests[4];
};

} // namespace hostdxe::tool
