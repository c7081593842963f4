// SPDX-License-Identifier: MIT
//
// Keys and signed variable updates made at test time with OpenSSL, as a
// signing tool makes them: elliptic-curve keys (quick to make) with X.509
// certificates, signature lists of them, and time-based authenticated
// writes (descriptor, bare PKCS#7 SignedData, payload).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "uefi/Uefi.h"

namespace hostdxe::testing {

struct TestKey {
  std::shared_ptr<EVP_PKEY> Key;
  std::shared_ptr<X509> Certificate;
  std::vector<std::uint8_t> Der; // the certificate
};

// A self-signed CA certificate, or one Issuer issued, with CommonName.
TestKey MakeTestKey(const std::string &CommonName, const TestKey *Issuer = nullptr);

// One X.509 signature list holding Key's certificate (owner all 0x11 bytes).
std::vector<std::uint8_t> CertificateList(const TestKey &Key);
// One SHA-256 list holding the digests (each 32 bytes).
std::vector<std::uint8_t> Sha256List(const std::vector<std::vector<std::uint8_t>> &Digests);

inline EFI_TIME TimeStamp(UINT16 Year, UINT8 Month = 1, UINT8 Day = 1, UINT8 Hour = 0) {
  EFI_TIME Time{};
  Time.Year = Year;
  Time.Month = Month;
  Time.Day = Day;
  Time.Hour = Hour;
  return Time;
}

struct SignedWriteOptions {
  std::vector<const TestKey *> ExtraCertificates; // carried besides the signer's
  const EVP_MD *Digest = nullptr;                 // the key's default (SHA-256)
};

// The data of a SetVariable that writes Payload to Name with Attributes,
// signed by Signer at Time.
std::vector<std::uint8_t> SignedWrite(const TestKey &Signer, std::u16string_view Name,
                                      const EFI_GUID &Guid, std::uint32_t Attributes,
                                      const EFI_TIME &Time, std::span<const std::uint8_t> Payload,
                                      const SignedWriteOptions &Options = {});

} // namespace hostdxe::testing
