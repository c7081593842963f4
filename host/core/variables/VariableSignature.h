// SPDX-License-Identifier: MIT
//
// The PKCS#7 signature of one time-based authenticated variable write, on
// OpenSSL: a SignedData (bare, as signing tools write it, or inside a
// ContentInfo) with exactly one signer, its content detached (the signed
// bytes are the write's own, see SignedBytesOf), and a signer digest of
// SHA-256 or stronger. The signer's certificate must be one the SignedData
// carries; its chain is built from them only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hostdxe {

// A key a signer may be checked against: a DER certificate of a signature
// database (PK, KEK), and what it is called in reports.
struct SigningAnchor {
  std::span<const std::uint8_t> Certificate;
  std::string Name; // "PK", "KEK entry 2"
};

// Who signed: what reports show.
struct SignerDescription {
  std::string Subject;           // RFC 2253, "CN=Test KEK,O=Example"
  std::string Sha256Fingerprint; // "AA:BB:..." as openssl x509 -fingerprint prints it
};

class VariableSignature {
public:
  struct Reading {
    std::unique_ptr<VariableSignature> Signature;
    std::string Problem; // why there is none
  };
  static Reading Read(std::span<const std::uint8_t> Der);
  ~VariableSignature();
  VariableSignature(const VariableSignature &) = delete;
  VariableSignature &operator=(const VariableSignature &) = delete;

  // TRUE when the signer's signature covers exactly Bytes.
  bool Signs(std::span<const std::uint8_t> Bytes) const;
  // The first anchor the signer validates up to (the anchor itself, or a
  // certificate it issued through the carried ones); none when no anchor
  // answers for the signer. Validity dates are not checked: the firmware
  // has no trusted clock.
  std::optional<std::size_t> TrustedBy(std::span<const SigningAnchor> Anchors) const;
  // The key a private authenticated variable is bound to: the SHA-256 of
  // the signer's common name and the to-be-signed part of the top
  // certificate of its carried chain. None when the signer has no common
  // name.
  std::optional<std::array<std::uint8_t, 32>> SignerIdentity() const;
  SignerDescription Signer() const;

private:
  struct State;
  explicit VariableSignature(std::unique_ptr<State> Parsed);
  std::unique_ptr<State> Parsed;
};

} // namespace hostdxe
