// SPDX-License-Identifier: MIT
#include "host/devices/platform/crypto/CertificateChain.h"

#include <openssl/evp.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "host/devices/platform/crypto/DerElement.h"
#include "host/devices/platform/crypto/IssuerIndex.h"

namespace hostdxe::crypto {
namespace {

// Gathers the certificates behind a signer once, at construction, and answers trust and revocation
// questions from them. Chain is a single path with one issuer per step, while Ancestry is a wider
// search that follows signatures alone. A trust check turns the entry into the anchor for
// OpenSSL's path validation; a revocation check compares the entry with each ancestor directly.
// Hash entries are matched through TbsHash, which finds the signed part with ReadElement.
constexpr std::size_t MaxChainDepth = 32;

struct StoreDeleter {
  void operator()(X509_STORE *Value) const { X509_STORE_free(Value); }
};
struct StoreContextDeleter {
  void operator()(X509_STORE_CTX *Value) const { X509_STORE_CTX_free(Value); }
};

const EVP_MD *DigestOfSize(std::size_t Size) {
  switch (Size) {
  case 32:
    return EVP_sha256();
  case 48:
    return EVP_sha384();
  case 64:
    return EVP_sha512();
  default:
    return nullptr;
  }
}

// Issued in the strict sense chain building uses: names, key identifiers
// and the issuer's key usage agree, and the signature verifies.
bool Issued(X509 *Issuer, X509 *Subject) {
  // The key is borrowed from the certificate and must not be freed; it is null when OpenSSL cannot
  // decode it.
  EVP_PKEY *Key = X509_get0_pubkey(Issuer);
  return X509_check_issued(Issuer, Subject) == X509_V_OK && Key != nullptr &&
         X509_verify(Subject, Key) == 1;
}

// Signed by the issuer's key, whatever the names and constraints say.
bool SignedBy(X509 *Issuer, X509 *Subject) {
  EVP_PKEY *Key = X509_get0_pubkey(Issuer);
  return Key != nullptr && X509_verify(Subject, Key) == 1;
}

// TRUE when a forbidden entry is the certificate, issued it (by signature,
// whatever the constraints say), or is its to-be-signed hash.
bool Revokes(const TrustedEntry &Entry, X509 *Certificate) {
  if (Entry.Certificate != nullptr) {
    return X509_cmp(Certificate, Entry.Certificate.get()) == 0 ||
           SignedBy(Entry.Certificate.get(), Certificate);
  }
  return !Entry.TbsHash.empty() && TbsHash(Certificate, Entry.TbsHash.size()) == Entry.TbsHash;
}

} // namespace

// An empty result stands for an unsupported size or a failed step. It cannot equal the 32, 48 or
// 64 bytes that FromTbsHash stores.
std::vector<std::uint8_t> TbsHash(X509 *Certificate, std::size_t HashSize) {
  const EVP_MD *Md = DigestOfSize(HashSize);
  unsigned char *Der = nullptr;
  int DerSize = i2d_X509(Certificate, &Der);
  if (Md == nullptr || DerSize <= 0) {
    OPENSSL_free(Der);
    return {};
  }
  std::vector<std::uint8_t> Encoded(Der, Der + DerSize);
  OPENSSL_free(Der);
  auto Outer = ReadElement(Encoded);
  // The certificate's content starts with the to-be-signed part. Its Whole is hashed below, not
  // its Content, because the signature covers the tag and length bytes too.
  auto Tbs = Outer ? ReadElement(Outer->Content) : std::nullopt;
  if (!Tbs) {
    return {};
  }
  std::vector<std::uint8_t> Out(EVP_MAX_MD_SIZE);
  unsigned int Size = 0;
  if (EVP_Digest(Tbs->Whole.data(), Tbs->Whole.size(), Out.data(), &Size, Md, nullptr) != 1) {
    return {};
  }
  Out.resize(Size);
  return Out;
}

std::optional<TrustedEntry> TrustedEntry::FromCertificate(std::span<const std::uint8_t> Data) {
  const unsigned char *Cursor = Data.data();
  X509Ptr Certificate(Data.empty() ? nullptr
                                   : d2i_X509(nullptr, &Cursor, static_cast<long>(Data.size())));
  // d2i_X509 moves Cursor past what it read, so trailing bytes refuse the entry: a 900-byte
  // certificate in 904 bytes leaves Cursor 4 short of the end.
  if (Certificate == nullptr || Cursor != Data.data() + Data.size()) {
    return std::nullopt;
  }
  TrustedEntry Entry;
  Entry.Certificate = std::move(Certificate);
  return Entry;
}

std::optional<TrustedEntry> TrustedEntry::FromTbsHash(std::span<const std::uint8_t> Data,
                                                      std::size_t HashSize) {
  if (DigestOfSize(HashSize) == nullptr || Data.size() < HashSize) {
    return std::nullopt;
  }
  TrustedEntry Entry;
  Entry.TbsHash.assign(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(HashSize));
  return Entry;
}

// Each step takes the first match in pool order and never goes back to try another. The depth
// limit counts the signer.
CertificateChain::CertificateChain(X509 *Signer, STACK_OF(X509) * Certificates)
    : Leaf(Signer), Pool(Certificates) {
  X509 *Current = Signer;
  while (Current != nullptr && Chain.size() < MaxChainDepth) {
    Chain.push_back(Current);
    X509 *Next = nullptr;
    for (int Index = 0; Pool != nullptr && Index < sk_X509_num(Pool); Index++) {
      X509 *Candidate = sk_X509_value(Pool, Index);
      // A self-signed root issues itself, so without this search by pointer it would be added
      // again until the depth limit.
      if (std::find(Chain.begin(), Chain.end(), Candidate) == Chain.end() &&
          Issued(Candidate, Current)) {
        Next = Candidate;
        break;
      }
    }
    Current = Next;
  }
  FindAncestry();
}

// The ancestry is the signer and every carried certificate whose key signed
// it or signed one of those. Trying every carried key against every ancestor
// costs a signature check per pair, which grows with the square of what a
// signature carries; so issuers are looked up in an index of the carried
// certificates by what a child names of its issuer (the subject name, the key
// identifier), and only those are tried, whatever their constraints say. The
// walk stops at MaxAncestors certificates.
void CertificateChain::FindAncestry() {
  if (Leaf == nullptr) {
    return;
  }
  IssuerIndex Index(Pool);
  std::vector<bool> Taken(Index.Size(), false);
  for (std::size_t Position = 0; Position < Index.Size(); Position++) {
    Taken[Position] = Index.At(Position) == Leaf;
  }
  Ancestry.push_back(Leaf);
  for (std::size_t Next = 0; Next < Ancestry.size() && Ancestry.size() < MaxAncestors; Next++) {
    X509 *Child = Ancestry[Next];
    for (std::size_t Candidate : Index.IssuersOf(Child)) {
      if (!Taken[Candidate] && Ancestry.size() < MaxAncestors &&
          SignedBy(Index.At(Candidate), Child)) {
        Taken[Candidate] = true;
        Ancestry.push_back(Index.At(Candidate));
      }
    }
  }
}

// The anchor is the store's only certificate; the partial-chain flag lets it
// end the chain wherever path building meets it. The path is the signer up
// to the anchor, each certificate held by a reference of its own.
std::vector<X509Ptr> CertificateChain::PathUpTo(X509 *Anchor) const {
  std::unique_ptr<X509_STORE, StoreDeleter> Store(X509_STORE_new());
  std::unique_ptr<X509_STORE_CTX, StoreContextDeleter> Context(X509_STORE_CTX_new());
  if (Leaf == nullptr || Store == nullptr || Context == nullptr ||
      X509_STORE_add_cert(Store.get(), Anchor) != 1 ||
      X509_STORE_CTX_init(Context.get(), Store.get(), Leaf, Pool) != 1) {
    return {};
  }
  X509_VERIFY_PARAM *Parameters = X509_STORE_CTX_get0_param(Context.get());
  X509_VERIFY_PARAM_set_flags(Parameters, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  X509_VERIFY_PARAM_set_purpose(Parameters, X509_PURPOSE_ANY);
  if (X509_verify_cert(Context.get()) != 1) {
    return {};
  }
  std::vector<X509Ptr> Path;
  STACK_OF(X509) *Validated = X509_STORE_CTX_get0_chain(Context.get());
  for (int Index = 0; Validated != nullptr && Index < sk_X509_num(Validated); Index++) {
    X509 *Certificate = sk_X509_value(Validated, Index);
    if (X509_up_ref(Certificate) == 1) {
      Path.emplace_back(Certificate);
    }
  }
  return Path;
}

// The certificates an entry names as trust anchors: its own certificate, or
// those of the ancestry whose to-be-signed hash it is.
std::vector<X509 *> CertificateChain::AnchorsOf(const TrustedEntry &Entry) const {
  if (Entry.Certificate != nullptr) {
    return {Entry.Certificate.get()};
  }
  std::vector<X509 *> Anchors;
  for (X509 *Candidate : Ancestry) {
    if (TbsHash(Candidate, Entry.TbsHash.size()) == Entry.TbsHash) {
      Anchors.push_back(Candidate);
    }
  }
  return Anchors;
}

bool CertificateChain::IsTrustedBy(const TrustedEntry &Entry) const {
  for (X509 *Anchor : AnchorsOf(Entry)) {
    if (!PathUpTo(Anchor).empty()) {
      return true;
    }
  }
  return false;
}

bool CertificateChain::IsRevokedBy(const TrustedEntry &Entry) const {
  return std::any_of(Ancestry.begin(), Ancestry.end(),
                     [&Entry](X509 *Candidate) { return Revokes(Entry, Candidate); });
}

bool CertificateChain::IsRevokedThrough(const TrustedEntry &Anchor,
                                        const TrustedEntry &Revocation) const {
  for (X509 *Certificate : AnchorsOf(Anchor)) {
    for (const auto &OnPath : PathUpTo(Certificate)) {
      if (Revokes(Revocation, OnPath.get())) {
        return true;
      }
    }
  }
  return false;
}

} // namespace hostdxe::crypto
