// SPDX-License-Identifier: MIT
#include "host/devices/platform/crypto/AuthenticodeSignature.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/ts.h>

#include <algorithm>
#include <ctime>

namespace hostdxe::crypto {
namespace {

constexpr const char *SpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
constexpr const char *Rfc3161TimestampOid = "1.3.6.1.4.1.311.3.3.1";
constexpr std::size_t MaxChainDepth = 32;

struct BioDeleter {
  void operator()(BIO *Value) const { BIO_free(Value); }
};
struct TstInfoDeleter {
  void operator()(TS_TST_INFO *Value) const { TS_TST_INFO_free(Value); }
};
struct ObjectDeleter {
  void operator()(ASN1_OBJECT *Value) const { ASN1_OBJECT_free(Value); }
};

// One DER element: the bytes of its content and the bytes after it.
struct DerElement {
  int Tag = 0;
  std::span<const std::uint8_t> Whole;
  std::span<const std::uint8_t> Content;
};

std::optional<DerElement> ReadElement(std::span<const std::uint8_t> Bytes) {
  if (Bytes.empty()) {
    return std::nullopt;
  }
  const unsigned char *Cursor = Bytes.data();
  long Length = 0;
  int Tag = 0, Class = 0;
  int Flags = ASN1_get_object(&Cursor, &Length, &Tag, &Class, static_cast<long>(Bytes.size()));
  if ((Flags & 0x80) != 0 || Flags == 0x21) { // error, or indefinite length
    return std::nullopt;
  }
  std::size_t HeaderSize = static_cast<std::size_t>(Cursor - Bytes.data());
  if (Length < 0 || static_cast<std::size_t>(Length) > Bytes.size() - HeaderSize) {
    return std::nullopt;
  }
  DerElement Element;
  Element.Tag = Tag;
  Element.Content = Bytes.subspan(HeaderSize, static_cast<std::size_t>(Length));
  Element.Whole = Bytes.subspan(0, HeaderSize + static_cast<std::size_t>(Length));
  return Element;
}

std::optional<std::uint8_t> AlgorithmIndexOfNid(int Nid) {
  switch (Nid) {
  case NID_sha1:
    return 0;
  case NID_sha256:
    return 1;
  case NID_sha384:
    return 2;
  case NID_sha512:
    return 3;
  default:
    return std::nullopt;
  }
}

const EVP_MD *DigestOfSize(std::size_t Size) {
  switch (Size) {
  case 20:
    return EVP_sha1();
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

std::vector<std::uint8_t> Digest(const EVP_MD *Md, std::span<const std::uint8_t> Bytes) {
  std::vector<std::uint8_t> Out(EVP_MAX_MD_SIZE);
  unsigned int Size = 0;
  if (EVP_Digest(Bytes.data(), Bytes.size(), Out.data(), &Size, Md, nullptr) != 1) {
    return {};
  }
  Out.resize(Size);
  return Out;
}

bool IsObject(const ASN1_OBJECT *Object, const char *Oid) {
  std::unique_ptr<ASN1_OBJECT, ObjectDeleter> Wanted(OBJ_txt2obj(Oid, 1));
  return Wanted != nullptr && Object != nullptr && OBJ_cmp(Object, Wanted.get()) == 0;
}

// The signed content of an Authenticode SignedData is the SpcIndirectDataContent
// without its outer tag and length; the signer's digest covers only that.
std::span<const std::uint8_t> IndirectDataContent(PKCS7 *Signed) {
  PKCS7 *Contents = Signed->d.sign->contents;
  if (Contents == nullptr || !IsObject(Contents->type, SpcIndirectDataOid) ||
      Contents->d.other == nullptr || Contents->d.other->type != V_ASN1_SEQUENCE) {
    return {};
  }
  const ASN1_STRING *Sequence = Contents->d.other->value.sequence;
  return {Sequence->data, static_cast<std::size_t>(Sequence->length)};
}

// SpcIndirectDataContent ::= SEQUENCE { data SEQUENCE, messageDigest
// DigestInfo }, DigestInfo ::= SEQUENCE { AlgorithmIdentifier, OCTET STRING }.
bool ReadMessageDigest(std::span<const std::uint8_t> Sequence,
                       std::optional<std::uint8_t> &Algorithm,
                       std::vector<std::uint8_t> &DigestBytes) {
  auto Outer = ReadElement(Sequence);
  if (!Outer || Outer->Tag != V_ASN1_SEQUENCE) {
    return false;
  }
  auto Data = ReadElement(Outer->Content);
  if (!Data) {
    return false;
  }
  auto DigestInfo = ReadElement(Outer->Content.subspan(Data->Whole.size()));
  if (!DigestInfo || DigestInfo->Tag != V_ASN1_SEQUENCE) {
    return false;
  }
  auto AlgorithmId = ReadElement(DigestInfo->Content);
  if (!AlgorithmId || AlgorithmId->Tag != V_ASN1_SEQUENCE) {
    return false;
  }
  auto Value = ReadElement(DigestInfo->Content.subspan(AlgorithmId->Whole.size()));
  auto Oid = ReadElement(AlgorithmId->Content);
  if (!Value || Value->Tag != V_ASN1_OCTET_STRING || !Oid || Oid->Tag != V_ASN1_OBJECT) {
    return false;
  }
  const unsigned char *Cursor = Oid->Whole.data();
  ASN1_OBJECT *Object = d2i_ASN1_OBJECT(nullptr, &Cursor, static_cast<long>(Oid->Whole.size()));
  if (Object == nullptr) {
    return false;
  }
  Algorithm = AlgorithmIndexOfNid(OBJ_obj2nid(Object));
  ASN1_OBJECT_free(Object);
  DigestBytes.assign(Value->Content.begin(), Value->Content.end());
  return true;
}

// Checks the signer's signature over Content (or over the embedded content
// when Content is empty); chain checks are done separately.
bool VerifySignedContent(PKCS7 *Signed, std::span<const std::uint8_t> Content) {
  std::unique_ptr<BIO, BioDeleter> Input;
  if (!Content.empty()) {
    Input.reset(BIO_new_mem_buf(Content.data(), static_cast<int>(Content.size())));
    if (Input == nullptr) {
      return false;
    }
  }
  int Result = PKCS7_verify(Signed, nullptr, nullptr, Input.get(), nullptr,
                            PKCS7_NOVERIFY | PKCS7_BINARY | PKCS7_NOCRL);
  return Result == 1;
}

X509 *FirstSigner(PKCS7 *Signed) {
  STACK_OF(X509) *Signers = PKCS7_get0_signers(Signed, nullptr, 0);
  if (Signers == nullptr) {
    return nullptr;
  }
  X509 *Signer = sk_X509_num(Signers) > 0 ? sk_X509_value(Signers, 0) : nullptr;
  sk_X509_free(Signers);
  return Signer;
}

bool Issued(X509 *Issuer, X509 *Subject) {
  EVP_PKEY *Key = X509_get0_pubkey(Issuer);
  return X509_check_issued(Issuer, Subject) == X509_V_OK && Key != nullptr &&
         X509_verify(Subject, Key) == 1;
}

std::optional<std::int64_t> SecondsOf(const ASN1_GENERALIZEDTIME *Time) {
  struct tm Broken {};
  if (Time == nullptr || ASN1_TIME_to_tm(Time, &Broken) != 1) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(timegm(&Broken));
}

} // namespace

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
  auto Tbs = Outer ? ReadElement(Outer->Content) : std::nullopt;
  return Tbs ? Digest(Md, Tbs->Whole) : std::vector<std::uint8_t>{};
}

std::optional<TrustedEntry> TrustedEntry::FromDatabaseData(std::span<const std::uint8_t> Data) {
  TrustedEntry Entry;
  const unsigned char *Cursor = Data.data();
  X509 *Certificate =
      Data.empty() ? nullptr : d2i_X509(nullptr, &Cursor, static_cast<long>(Data.size()));
  if (Certificate != nullptr && Cursor == Data.data() + Data.size()) {
    Entry.Certificate.reset(Certificate);
    return Entry;
  }
  X509_free(Certificate);
  constexpr std::size_t RevocationTimeSize = 16;
  if (Data.size() == 32 + RevocationTimeSize || Data.size() == 48 + RevocationTimeSize ||
      Data.size() == 64 + RevocationTimeSize) {
    Entry.TbsHash.assign(Data.begin(), Data.end() - RevocationTimeSize);
    return Entry;
  }
  return std::nullopt;
}

CertificateChain::CertificateChain(X509 *Signer, STACK_OF(X509) * Pool) {
  X509 *Current = Signer;
  while (Current != nullptr && Chain.size() < MaxChainDepth) {
    Chain.push_back(Current);
    X509 *Next = nullptr;
    for (int Index = 0; Pool != nullptr && Index < sk_X509_num(Pool); Index++) {
      X509 *Candidate = sk_X509_value(Pool, Index);
      if (std::find(Chain.begin(), Chain.end(), Candidate) == Chain.end() &&
          Issued(Candidate, Current)) {
        Next = Candidate;
        break;
      }
    }
    Current = Next;
  }
}

bool CertificateChain::IsTrustedBy(const TrustedEntry &Entry) const {
  for (X509 *Link : Chain) {
    if (Entry.Certificate != nullptr) {
      if (X509_cmp(Link, Entry.Certificate.get()) == 0 || Issued(Entry.Certificate.get(), Link)) {
        return true;
      }
    } else if (!Entry.TbsHash.empty() && TbsHash(Link, Entry.TbsHash.size()) == Entry.TbsHash) {
      return true;
    }
  }
  return false;
}

std::unique_ptr<AuthenticodeSignature>
AuthenticodeSignature::Parse(std::span<const std::uint8_t> Blob) {
  const unsigned char *Cursor = Blob.data();
  Pkcs7Ptr Signed(Blob.empty() ? nullptr
                               : d2i_PKCS7(nullptr, &Cursor, static_cast<long>(Blob.size())));
  if (Signed == nullptr || !PKCS7_type_is_signed(Signed.get()) || Signed->d.sign == nullptr) {
    return nullptr;
  }
  std::span<const std::uint8_t> Sequence = IndirectDataContent(Signed.get());
  std::unique_ptr<AuthenticodeSignature> Signature(new AuthenticodeSignature());
  if (Sequence.empty() ||
      !ReadMessageDigest(Sequence, Signature->Algorithm, Signature->ContentDigest)) {
    return nullptr;
  }
  auto Outer = ReadElement(Sequence);
  Signature->Signer = FirstSigner(Signed.get());
  Signature->Valid = Signature->Signer != nullptr && !Outer->Content.empty() &&
                     VerifySignedContent(Signed.get(), Outer->Content);
  Signature->Chain = std::make_unique<CertificateChain>(Signature->Signer, Signed->d.sign->cert);
  Signature->Signed = std::move(Signed);
  return Signature;
}

bool AuthenticodeSignature::ImageDigestEquals(std::span<const std::uint8_t> Digest) const {
  return !ContentDigest.empty() &&
         std::equal(ContentDigest.begin(), ContentDigest.end(), Digest.begin(), Digest.end());
}

std::vector<X509 *> AuthenticodeSignature::OtherCertificates() const {
  std::vector<X509 *> Others;
  STACK_OF(X509) *All = Signed->d.sign->cert;
  const auto &InChain = Chain->Certificates();
  for (int Index = 0; All != nullptr && Index < sk_X509_num(All); Index++) {
    X509 *Certificate = sk_X509_value(All, Index);
    if (std::find(InChain.begin(), InChain.end(), Certificate) == InChain.end()) {
      Others.push_back(Certificate);
    }
  }
  return Others;
}

// An RFC 3161 timestamp sits in the signer's unauthenticated attributes as a
// SignedData over a TSTInfo whose message imprint is the hash of the signer's
// signature value.
std::optional<std::int64_t>
AuthenticodeSignature::TrustedTimestamp(const TrustedEntry &Entry) const {
  STACK_OF(PKCS7_SIGNER_INFO) *Infos = PKCS7_get_signer_info(Signed.get());
  if (Infos == nullptr || sk_PKCS7_SIGNER_INFO_num(Infos) < 1) {
    return std::nullopt;
  }
  PKCS7_SIGNER_INFO *Info = sk_PKCS7_SIGNER_INFO_value(Infos, 0);
  for (int Index = 0; Index < sk_X509_ATTRIBUTE_num(Info->unauth_attr); Index++) {
    X509_ATTRIBUTE *Attribute = sk_X509_ATTRIBUTE_value(Info->unauth_attr, Index);
    ASN1_TYPE *Value = X509_ATTRIBUTE_get0_type(Attribute, 0);
    if (!IsObject(X509_ATTRIBUTE_get0_object(Attribute), Rfc3161TimestampOid) || Value == nullptr ||
        Value->type != V_ASN1_SEQUENCE) {
      continue;
    }
    const unsigned char *Cursor = Value->value.sequence->data;
    Pkcs7Ptr Token(d2i_PKCS7(nullptr, &Cursor, Value->value.sequence->length));
    if (Token == nullptr || !PKCS7_type_is_signed(Token.get()) ||
        !VerifySignedContent(Token.get(), {})) {
      continue;
    }
    std::unique_ptr<TS_TST_INFO, TstInfoDeleter> TstInfo(PKCS7_to_TS_TST_INFO(Token.get()));
    if (TstInfo == nullptr) {
      continue;
    }
    TS_MSG_IMPRINT *Imprint = TS_TST_INFO_get_msg_imprint(TstInfo.get());
    const EVP_MD *Md = EVP_get_digestbyobj(TS_MSG_IMPRINT_get_algo(Imprint)->algorithm);
    ASN1_STRING *Expected = TS_MSG_IMPRINT_get_msg(Imprint);
    if (Md == nullptr || Expected == nullptr || Info->enc_digest == nullptr) {
      continue;
    }
    std::vector<std::uint8_t> Stamped =
        Digest(Md, {Info->enc_digest->data, static_cast<std::size_t>(Info->enc_digest->length)});
    if (Stamped.size() != static_cast<std::size_t>(Expected->length) ||
        !std::equal(Stamped.begin(), Stamped.end(), Expected->data)) {
      continue;
    }
    CertificateChain Authority(FirstSigner(Token.get()), Token->d.sign->cert);
    if (Authority.Certificates().empty() || !Authority.IsTrustedBy(Entry)) {
      continue;
    }
    return SecondsOf(TS_TST_INFO_get_time(TstInfo.get()));
  }
  return std::nullopt;
}

} // namespace hostdxe::crypto
