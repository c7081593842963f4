// SPDX-License-Identifier: MIT
#include "host/devices/platform/crypto/IssuerIndex.h"

#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <optional>

namespace hostdxe::crypto {
namespace {

// Finds the pool certificates that may have issued a given child without trying each key. The
// constructor files every certificate's position under its subject name hash and its key
// identifiers, and IssuersOf looks up what the child states about its issuer. Matches are only
// candidates, so the caller still has to verify the signature.
std::string BytesOf(const ASN1_OCTET_STRING *Value) {
  if (Value == nullptr) {
    return {};
  }
  return {reinterpret_cast<const char *>(ASN1_STRING_get0_data(Value)),
          static_cast<std::size_t>(ASN1_STRING_length(Value))};
}

std::optional<unsigned long> NameHash(const X509_NAME *Name) {
  // Success is reported apart from the hash, because any hash value could be a real one.
  int Ok = 0;
  unsigned long Hash = X509_NAME_hash_ex(Name, nullptr, nullptr, &Ok);
  return Ok == 1 ? std::optional<unsigned long>(Hash) : std::nullopt;
}

// The identifiers a child may name this key by: the subject key identifier
// the certificate states, and the SHA-1 of the key, the usual way to make one.
std::vector<std::string> KeyIdsOf(X509 *Certificate) {
  std::vector<std::string> Ids;
  if (auto Stated = BytesOf(X509_get0_subject_key_id(Certificate)); !Stated.empty()) {
    Ids.push_back(std::move(Stated));
  }
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Size = 0;
  if (X509_pubkey_digest(Certificate, EVP_sha1(), Digest, &Size) == 1) {
    Ids.emplace_back(reinterpret_cast<const char *>(Digest), Size);
  }
  return Ids;
}

} // namespace

IssuerIndex::IssuerIndex(STACK_OF(X509) * Pool) {
  for (int Index = 0; Pool != nullptr && Index < sk_X509_num(Pool); Index++) {
    X509 *Certificate = sk_X509_value(Pool, Index);
    // The position equals the certificate's index in the pool, and it is what both maps store and
    // IssuersOf returns.
    std::size_t Position = Certificates.size();
    Certificates.push_back(Certificate);
    if (auto Hash = NameHash(X509_get_subject_name(Certificate))) {
      BySubject.emplace(*Hash, Position);
    }
    for (auto &Id : KeyIdsOf(Certificate)) {
      ByKeyId.emplace(std::move(Id), Position);
    }
  }
}

std::vector<std::size_t> IssuerIndex::IssuersOf(X509 *Child) const {
  std::vector<std::size_t> Found;
  if (auto Hash = NameHash(X509_get_issuer_name(Child))) {
    auto [First, Last] = BySubject.equal_range(*Hash);
    for (auto Entry = First; Entry != Last; ++Entry) {
      Found.push_back(Entry->second);
    }
  }
  // A child without an authority key identifier is looked up by name alone.
  if (auto Id = BytesOf(X509_get0_authority_key_id(Child)); !Id.empty()) {
    auto [First, Last] = ByKeyId.equal_range(Id);
    for (auto Entry = First; Entry != Last; ++Entry) {
      Found.push_back(Entry->second);
    }
  }
  // A certificate found by both name and key identifier must be returned once. Sorting puts
  // repeats side by side for unique: 4, 1, 1 becomes 1, 1, 4 and then 1, 4.
  std::sort(Found.begin(), Found.end());
  Found.erase(std::unique(Found.begin(), Found.end()), Found.end());
  return Found;
}

} // namespace hostdxe::crypto
