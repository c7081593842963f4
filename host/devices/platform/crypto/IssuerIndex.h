// SPDX-License-Identifier: MIT
//
// The certificates a signature carries, indexed by what a certificate names
// of its issuer: the subject name and the key identifier. Looking an issuer up
// here costs the same however many certificates are carried, where trying
// every carried key against a certificate would cost a signature check each.
// The key identifier also finds a key that was certified again under another
// name.
#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace hostdxe::crypto {

class IssuerIndex {
public:
  // Pool stays owned by the caller and must outlive the index.
  explicit IssuerIndex(STACK_OF(X509) * Pool);

  std::size_t Size() const { return Certificates.size(); }
  X509 *At(std::size_t Position) const { return Certificates[Position]; }
  // The positions of the carried certificates whose subject is Child's issuer
  // name, or whose key identifier is Child's authority key identifier; each
  // once, in pool order. Whether one of them signed Child is left to the
  // caller's signature check.
  std::vector<std::size_t> IssuersOf(X509 *Child) const;

private:
  std::vector<X509 *> Certificates;
  std::unordered_multimap<unsigned long, std::size_t> BySubject; // canonical name hash
  std::unordered_multimap<std::string, std::size_t> ByKeyId;
};

} // namespace hostdxe::crypto
