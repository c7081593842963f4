// SPDX-License-Identifier: MIT
#include "host/devices/platform/crypto/CertificateChain.h"

#include <openssl/evp.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "host/devices/platform/crypto/DerElement.h"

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

// Every carried certificate that signed the signer, or signed one that did.
void CertificateChain::FindAncestry() {
  if (Leaf == nullptr) {
    return;
  }
  Ancestry.push_back(Leaf);
  // Ancestry doubles as the work queue: certificates appended here are visited by later rounds.
  // Indexing survives the reallocation push_back may cause, and the loop ends because no pointer
  // is added twice.
  for (std::size_t Next = 0; Next < Ancestry.size(); Next++) {
    for (int Index = 0; Pool != nullptr && Index < sk_X509_num(Pool); Index++) {
      X509 *Candidate = sk_X509_value(Pool, Index);
      if (std::find(Ancestry.begin(), Ancestry.end(), Candidate) == Ancestry.end() &&
          SignedBy(Candidate, Ancestry[Next])) {
        Ancestry.push_back(Candidate);
      }
    }
  }
}

// The anchor is the store's only certificate; the partial-chain flag lets it
// end the chain wherever path building meets it.
bool CertificateChain::ValidatesUpTo(X509 *Anchor) const {
  std::unique_ptr<X509_STORE, StoreDeleter> Store(X509_STORE_new());
  std::unique_ptr<X509_STORE_CTX, StoreContextDeleter> Context(X509_STORE_CTX_new());
  if (Leaf == nullptr || Store == nullptr || Context == nullptr ||
      X509_STORE_add_cert(Store.get(), Anchor) != 1 ||
      X509_STORE_CTX_init(Context.get(), Store.get(), Leaf, Pool) != 1) {
    return false;
  }
  X509_VERIFY_PARAM *Parameters = X509_STORE_CTX_get0_param(Context.get());
  X509_VERIFY_PARAM_set_flags(Parameters, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  X509_VERIFY_PARAM_set_purpose(Parameters, X509_PURPOSE_ANY);
  return X509_verify_cert(Context.get()) == 1;
}

bool CertificateChain::IsTrustedBy(const TrustedEntry &Entry) const {
  if (Entry.Certificate != nullptr) {
    return ValidatesUpTo(Entry.Certificate.get());
  }
  for (X509 *Candidate : Ancestry) {
    // A hash cannot be an anchor itself, so the certificate it names must be carried. The match
    // alone is not enough; the path must also validate.
    if (TbsHash(Candidate, Entry.TbsHash.size()) == Entry.TbsHash && ValidatesUpTo(Candidate)) {
      return true;
    }
  }
  return false;
}

bool CertificateChain::IsRevokedBy(const TrustedEntry &Entry) const {
  for (X509 *Candidate : Ancestry) {
    if (Entry.Certificate != nullptr) {
      // The forbidden certificate need not be carried: if the pool holds an intermediate but not
      // its root, an entry for the root matches because its key verifies the intermediate.
      if (X509_cmp(Candidate, Entry.Certificate.get()) == 0 ||
          SignedBy(Entry.Certificate.get(), Candidate)) {
        return true;
      }
    } else if (!Entry.TbsHash.empty() &&
               TbsHash(Candidate, Entry.TbsHash.size()) == Entry.TbsHash) {
      return true;
    }
  }
  return false;
}

} // namespace hostdxe::crypto
