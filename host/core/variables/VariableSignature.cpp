// SPDX-License-Identifier: MIT
#include "host/core/variables/VariableSignature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdio>

#include "host/devices/platform/crypto/AuthenticodeSignature.h"
#include "host/devices/platform/crypto/CertificateChain.h"

namespace hostdxe {

using crypto::CertificateChain;
using crypto::Pkcs7Ptr;
using crypto::TrustedEntry;

// Reads a detached PKCS#7 signature and answers separate questions about it: whether it signs
// given bytes, which anchor its signer chains to, and who the signer is. Read decodes the message,
// checks its shape, finds the one signer and builds the chain, and only then makes the object, so
// the other methods can rely on all three members being set. A caller needs both Signs and
// TrustedBy, because neither implies the other.
struct VariableSignature::State {
  Pkcs7Ptr Signed;
  X509 *Signer = nullptr; // owned by Signed
  std::unique_ptr<CertificateChain> Chain;
};

namespace {

struct BioDeleter {
  void operator()(BIO *Value) const { BIO_free(Value); }
};

// This lists what is accepted, so SHA-1, MD5 and an algorithm OpenSSL has no number for all fail.
bool IsStrongDigest(int Nid) {
  return Nid == NID_sha256 || Nid == NID_sha384 || Nid == NID_sha512;
}

// Signing tools write the SignedData without the ContentInfo around it; a
// ContentInfo is taken too. Bytes after the SignedData are not read.
Pkcs7Ptr DecodeSignedData(std::span<const std::uint8_t> Der) {
  if (Der.empty()) {
    return nullptr;
  }
  const unsigned char *Cursor = Der.data();
  Pkcs7Ptr Whole(d2i_PKCS7(nullptr, &Cursor, static_cast<long>(Der.size())));
  if (Whole != nullptr) {
    return Whole;
  }
  // The second attempt has to read from the first byte again, whatever the first one did to the
  // cursor.
  Cursor = Der.data();
  PKCS7_SIGNED *Bare = d2i_PKCS7_SIGNED(nullptr, &Cursor, static_cast<long>(Der.size()));
  if (Bare == nullptr) {
    return nullptr;
  }
  Pkcs7Ptr Wrapped(PKCS7_new());
  if (Wrapped == nullptr || PKCS7_set_type(Wrapped.get(), NID_pkcs7_signed) != 1) {
    // Nothing owns Bare until it is put into Wrapped, so it is freed by hand on this path.
    PKCS7_SIGNED_free(Bare);
    return nullptr;
  }
  // PKCS7_set_type has already allocated an empty SignedData, which would leak if the pointer were
  // just overwritten. From the next line on, Wrapped owns Bare and frees it.
  PKCS7_SIGNED_free(Wrapped->d.sign);
  Wrapped->d.sign = Bare;
  return Wrapped;
}

// Why Signed cannot be a variable's signature; empty when it can.
std::string CheckShape(PKCS7 *Signed) {
  if (!PKCS7_type_is_signed(Signed) || Signed->d.sign == nullptr) {
    return "the signature is not a PKCS#7 SignedData";
  }
  if (PKCS7_get_detached(Signed) != 1) {
    return "the signature carries content of its own (it must sign the write's bytes)";
  }
  STACK_OF(PKCS7_SIGNER_INFO) *Infos = PKCS7_get_signer_info(Signed);
  // With exactly one signer, the digest checked below, the certificate SignerOf finds and the
  // signature PKCS7_verify checks all belong to the same signer.
  if (Infos == nullptr || sk_PKCS7_SIGNER_INFO_num(Infos) != 1) {
    return "the signature must have exactly one signer";
  }
  const X509_ALGOR *Digest = sk_PKCS7_SIGNER_INFO_value(Infos, 0)->digest_alg;
  const ASN1_OBJECT *Algorithm = nullptr;
  X509_ALGOR_get0(&Algorithm, nullptr, nullptr, Digest);
  if (Algorithm == nullptr || !IsStrongDigest(OBJ_obj2nid(Algorithm))) {
    return "the signer's digest is not SHA-256, SHA-384 or SHA-512";
  }
  // PKCS7_verify loses its copy of the input when it cannot set up every
  // digest the SignedData lists, so unknown ones are turned away here.
  STACK_OF(X509_ALGOR) *Listed = Signed->d.sign->md_algs;
  for (int Index = 0; Listed != nullptr && Index < sk_X509_ALGOR_num(Listed); Index++) {
    const X509_ALGOR *Each = sk_X509_ALGOR_value(Listed, Index);
    if (Each == nullptr || EVP_get_digestbyobj(Each->algorithm) == nullptr) {
      return "the signature lists a digest algorithm that is not known";
    }
  }
  return {};
}

X509 *SignerOf(PKCS7 *Signed) {
  // No extra certificates are passed, so the signer's certificate must be inside the message
  // itself.
  STACK_OF(X509) *Signers = PKCS7_get0_signers(Signed, nullptr, 0);
  X509 *Signer =
      Signers != nullptr && sk_X509_num(Signers) == 1 ? sk_X509_value(Signers, 0) : nullptr;
  // Frees only the stack. The certificate still belongs to Signed, so the returned pointer is
  // valid only while Signed lives.
  sk_X509_free(Signers);
  return Signer;
}

std::vector<std::uint8_t> Sha256(std::span<const std::uint8_t> Bytes) {
  std::vector<std::uint8_t> Out(32);
  unsigned int Size = 0;
  // A failure gives an empty vector instead of 32 zero bytes, so callers can tell it from a
  // digest.
  if (EVP_Digest(Bytes.data(), Bytes.size(), Out.data(), &Size, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  return Out;
}

// The DER encoding an OpenSSL i2d function gives; empty when it fails.
template <typename Encoder> std::vector<std::uint8_t> Encoded(X509 *Certificate, Encoder Encode) {
  unsigned char *Der = nullptr;
  // Given a null pointer, the encoder allocates the buffer itself, so it has to be released with
  // OPENSSL_free after the copy.
  int Size = Encode(Certificate, &Der);
  std::vector<std::uint8_t> Out;
  if (Size > 0) {
    Out.assign(Der, Der + Size);
  }
  OPENSSL_free(Der);
  return Out;
}

std::vector<std::uint8_t> DerOf(X509 *Certificate) {
  return Encoded(Certificate, i2d_X509);
}

// The to-be-signed part of a certificate.
std::vector<std::uint8_t> TbsOf(X509 *Certificate) {
  return Encoded(Certificate, i2d_re_X509_tbs);
}

} // namespace

VariableSignature::VariableSignature(std::unique_ptr<State> Value) : Parsed(std::move(Value)) {}
VariableSignature::~VariableSignature() = default;

VariableSignature::Reading VariableSignature::Read(std::span<const std::uint8_t> Der) {
  Reading Result;
  auto Value = std::make_unique<State>();
  Value->Signed = DecodeSignedData(Der);
  if (Value->Signed == nullptr) {
    // OpenSSL keeps its errors in a queue for the whole thread, so leftovers from a refused
    // signature could be mistaken for the failure of a later, unrelated call.
    ERR_clear_error();
    Result.Problem = "the signature is not DER PKCS#7 SignedData";
    return Result;
  }
  if (std::string Problem = CheckShape(Value->Signed.get()); !Problem.empty()) {
    Result.Problem = std::move(Problem);
    return Result;
  }
  Value->Signer = SignerOf(Value->Signed.get());
  ERR_clear_error();
  if (Value->Signer == nullptr) {
    Result.Problem = "the signature does not carry its signer's certificate";
    return Result;
  }
  Value->Chain = std::make_unique<CertificateChain>(Value->Signer, Value->Signed->d.sign->cert);
  Result.Signature.reset(new VariableSignature(std::move(Value)));
  return Result;
}

bool VariableSignature::Signs(std::span<const std::uint8_t> Bytes) const {
  std::unique_ptr<BIO, BioDeleter> Input(
      BIO_new_mem_buf(Bytes.data(), static_cast<int>(Bytes.size())));
  // PKCS7_NOVERIFY leaves out the check of the signer's certificate chain, which TrustedBy does
  // against the store's anchors; the signature over the bytes is still verified. PKCS7_BINARY
  // keeps OpenSSL from translating line endings, which would change the bytes that are hashed.
  bool Valid =
      Input != nullptr && PKCS7_verify(Parsed->Signed.get(), nullptr, nullptr, Input.get(), nullptr,
                                       PKCS7_NOVERIFY | PKCS7_BINARY | PKCS7_NOCRL) == 1;
  ERR_clear_error();
  return Valid;
}

std::optional<std::size_t>
VariableSignature::TrustedBy(std::span<const SigningAnchor> Anchors) const {
  // The first anchor that matches wins, so the order of Anchors decides the index when several
  // would do. An anchor that gives no entry is skipped and does not end the search, and an empty
  // list trusts nobody.
  for (std::size_t Index = 0; Index < Anchors.size(); Index++) {
    std::optional<TrustedEntry> Entry = TrustedEntry::FromCertificate(Anchors[Index].Certificate);
    bool Trusted = Entry && Parsed->Chain->IsTrustedBy(*Entry);
    ERR_clear_error();
    if (Trusted) {
      return Index;
    }
  }
  return std::nullopt;
}

std::optional<std::array<std::uint8_t, 32>> VariableSignature::SignerIdentity() const {
  X509_NAME *Subject = X509_get_subject_name(Parsed->Signer);
  // Starting at -1 searches from the beginning, so the first common name is used when there are
  // several. A signer without one has no identity.
  int Position = X509_NAME_get_index_by_NID(Subject, NID_commonName, -1);
  if (Position < 0) {
    return std::nullopt;
  }
  const ASN1_STRING *CommonName = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(Subject, Position));
  // Takes the bare characters without their ASN.1 tag and length, so a common name of "Key" stored
  // as UTF-8 adds three bytes.
  std::vector<std::uint8_t> Bytes(ASN1_STRING_get0_data(CommonName),
                                  ASN1_STRING_get0_data(CommonName) +
                                      ASN1_STRING_length(CommonName));
  // The chain holds only certificates that issued the one before them, so
  // its top is the signer's own root within what the signature carries.
  std::vector<std::uint8_t> Tbs = TbsOf(Parsed->Chain->Certificates().back());
  if (Tbs.empty()) {
    return std::nullopt;
  }
  // The identity is the SHA-256 of the common name followed by the top certificate's to-be-signed
  // part. A renewed signer certificate with the same common name under the same top certificate
  // therefore keeps its identity, while the same name under another top gets a different one.
  Bytes.insert(Bytes.end(), Tbs.begin(), Tbs.end());
  std::vector<std::uint8_t> Digest = Sha256(Bytes);
  if (Digest.size() != 32) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 32> Identity{};
  std::copy(Digest.begin(), Digest.end(), Identity.begin());
  return Identity;
}

SignerDescription VariableSignature::Signer() const {
  SignerDescription Description;
  std::unique_ptr<BIO, BioDeleter> Text(BIO_new(BIO_s_mem()));
  if (Text != nullptr && X509_NAME_print_ex(Text.get(), X509_get_subject_name(Parsed->Signer), 0,
                                            XN_FLAG_RFC2253) >= 0) {
    char *Data = nullptr;
    // Data points into the BIO's own buffer, so the text is copied before Text is destroyed. If
    // printing fails, Subject stays empty.
    long Size = BIO_get_mem_data(Text.get(), &Data);
    Description.Subject.assign(Data, static_cast<std::size_t>(Size));
  }
  std::vector<std::uint8_t> Fingerprint = Sha256(DerOf(Parsed->Signer));
  for (std::size_t Index = 0; Index < Fingerprint.size(); Index++) {
    // Room for a colon, two hex digits and the terminating zero. The 32 bytes give 95 characters
    // in all: 2 for the first and 3 for each of the other 31.
    char Hex[4];
    std::snprintf(Hex, sizeof(Hex), Index == 0 ? "%02X" : ":%02X", Fingerprint[Index]);
    Description.Sha256Fingerprint += Hex;
  }
  return Description;
}

} // namespace hostdxe
