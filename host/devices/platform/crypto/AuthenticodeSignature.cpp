// SPDX-License-Identifier: MIT
#include "host/devices/platform/crypto/AuthenticodeSignature.h"

#include "host/devices/platform/crypto/DerElement.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <string>

namespace hostdxe::crypto {
namespace {

// Turns an Authenticode PKCS#7 blob into an object that holds the image digest, the signer, its
// certificate chain and the outcome of the signature check. Parse returns null when the structure
// is not as expected, but a signature that does not verify still gives an object, with Valid
// false. The X509 pointers handed around are borrowed from the PKCS7 structure, which the object
// therefore keeps. TrustedTimestamp later applies the same signature check to a token nested in
// the first signer's attributes.
constexpr const char *SpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
// Where a signer keeps an RFC 3161 timestamp token: the Authenticode
// attribute, and the standard id-aa-timeStampToken.
constexpr const char *TimestampTokenOids[] = {"1.3.6.1.4.1.311.3.3.1",
                                              "1.2.840.113549.1.9.16.2.14"};

struct BioDeleter {
  void operator()(BIO *Value) const { BIO_free(Value); }
};
struct TstInfoDeleter {
  void operator()(TS_TST_INFO *Value) const { TS_TST_INFO_free(Value); }
};
struct ObjectDeleter {
  void operator()(ASN1_OBJECT *Value) const { ASN1_OBJECT_free(Value); }
};

// A digest outside these four gives no index. That does not fail the parse; the signature's
// Algorithm just stays empty.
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

// The buffer starts at the largest digest size and is cut to what was written, for example 32
// bytes for SHA-256. A failed hash gives an empty vector.
std::vector<std::uint8_t> Digest(const EVP_MD *Md, std::span<const std::uint8_t> Bytes) {
  std::vector<std::uint8_t> Out(EVP_MAX_MD_SIZE);
  unsigned int Size = 0;
  if (EVP_Digest(Bytes.data(), Bytes.size(), Out.data(), &Size, Md, nullptr) != 1) {
    return {};
  }
  Out.resize(Size);
  return Out;
}

// The flag 1 makes OBJ_txt2obj accept only the dotted numeric form. A null Object matches nothing.
bool IsObject(const ASN1_OBJECT *Object, const char *Oid) {
  std::unique_ptr<ASN1_OBJECT, ObjectDeleter> Wanted(OBJ_txt2obj(Oid, 1));
  return Wanted != nullptr && Object != nullptr && OBJ_cmp(Object, Wanted.get()) == 0;
}

// The signed content of an Authenticode SignedData is the SpcIndirectDataContent
// without its outer tag and length; the signer's digest covers only that.
std::span<const std::uint8_t> IndirectDataContent(PKCS7 *Signed) {
  // OpenSSL keeps a SEQUENCE held in an ASN1_TYPE as its full encoding, so the returned span still
  // starts with the outer tag and length, which callers strip with ReadElement. The span points
  // into Signed; an empty one means other content.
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
  // Skipping the whole first element, tag and length included, lands on the DigestInfo. If data
  // has 2 header bytes and 23 content bytes, DigestInfo starts at offset 25.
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
  // The decoder wants the tag and length too, hence Whole and not Content. It also advances the
  // pointer it is given, so it gets a separate cursor.
  const unsigned char *Cursor = Oid->Whole.data();
  ASN1_OBJECT *Object = d2i_ASN1_OBJECT(nullptr, &Cursor, static_cast<long>(Oid->Whole.size()));
  if (Object == nullptr) {
    return false;
  }
  Algorithm = AlgorithmIndexOfNid(OBJ_obj2nid(Object));
  ASN1_OBJECT_free(Object);
  // Copied, so the digest does not depend on the lifetime of the parsed bytes.
  DigestBytes.assign(Value->Content.begin(), Value->Content.end());
  return true;
}

// A signer's digest covers the signed attributes, which carry the content's
// digest: a digest in which collisions can be made (MD5, SHA-1) lets a
// signature made for one content stand for another. The name of the first
// signer's digest weaker than SHA-256, if any.
std::optional<std::string> WeakSignerDigestOf(PKCS7 *Signed) {
  STACK_OF(PKCS7_SIGNER_INFO) *Infos = PKCS7_get_signer_info(Signed);
  for (int Index = 0; Infos != nullptr && Index < sk_PKCS7_SIGNER_INFO_num(Infos); Index++) {
    PKCS7_SIGNER_INFO *Info = sk_PKCS7_SIGNER_INFO_value(Infos, Index);
    int Nid = Info != nullptr && Info->digest_alg != nullptr
                  ? OBJ_obj2nid(Info->digest_alg->algorithm)
                  : NID_undef;
    switch (Nid) {
    case NID_sha256:
    case NID_sha384:
    case NID_sha512:
      continue;
    case NID_md5:
      return "MD5";
    case NID_sha1:
      return "SHA-1";
    default: {
      char Text[80] = "an unknown digest";
      if (Info != nullptr && Info->digest_alg != nullptr) {
        OBJ_obj2txt(Text, sizeof(Text), Info->digest_alg->algorithm, 0);
      }
      return std::string(Text);
    }
    }
  }
  return std::nullopt;
}

// The number of certificates a DER SignedData carries, counted from the
// encoding alone: ContentInfo { contentType, [0] SignedData { version,
// digestAlgorithms, contentInfo, [0] certificates ... } }. Counting before
// parsing keeps a signature stuffed with certificates from costing their
// parse. Nothing when the blob is not laid out so (BER, say): the parse
// decides then.
std::optional<std::size_t> CountCarriedCertificates(std::span<const std::uint8_t> Blob) {
  auto ContentInfo = ReadElement(Blob);
  auto ContentType = ContentInfo ? ReadElement(ContentInfo->Content) : std::nullopt;
  auto Explicit = ContentType ? ReadElement(ContentInfo->Content.subspan(ContentType->Whole.size()))
                              : std::nullopt;
  auto SignedData = Explicit ? ReadElement(Explicit->Content) : std::nullopt;
  if (!SignedData) {
    return std::nullopt;
  }
  std::span<const std::uint8_t> Rest = SignedData->Content;
  for (int Field = 0; Field < 3; Field++) { // version, digestAlgorithms, contentInfo
    auto Skipped = ReadElement(Rest);
    if (!Skipped) {
      return std::nullopt;
    }
    Rest = Rest.subspan(Skipped->Whole.size());
  }
  auto Certificates = ReadElement(Rest);
  if (!Certificates || Certificates->Tag != 0) { // [0] IMPLICIT, or none carried
    return Certificates ? std::optional<std::size_t>(0) : std::nullopt;
  }
  std::size_t Count = 0;
  for (auto Left = Certificates->Content; !Left.empty(); Count++) {
    auto Certificate = ReadElement(Left);
    if (!Certificate) {
      return std::nullopt;
    }
    Left = Left.subspan(Certificate->Whole.size());
  }
  return Count;
}

bool CarriesTooMany(PKCS7 *Signed) {
  STACK_OF(X509) *Carried = Signed->d.sign->cert;
  return Carried != nullptr && static_cast<std::size_t>(sk_X509_num(Carried)) >
                                   AuthenticodeSignature::MaxCarriedCertificates;
}

// PKCS7_verify copies a memory input and loses the copy when it cannot set
// up a digest for every algorithm the SignedData lists, so a SignedData
// naming an unknown digest is turned away before it gets there.
bool DigestAlgorithmsKnown(PKCS7 *Signed) {
  STACK_OF(X509_ALGOR) *Algorithms = Signed->d.sign->md_algs;
  for (int Index = 0; Algorithms != nullptr && Index < sk_X509_ALGOR_num(Algorithms); Index++) {
    const X509_ALGOR *Algorithm = sk_X509_ALGOR_value(Algorithms, Index);
    if (Algorithm == nullptr || EVP_get_digestbyobj(Algorithm->algorithm) == nullptr) {
      return false;
    }
  }
  return true;
}

// Checks the signer's signature over Content (or over the embedded content
// when Content is empty); chain checks are done separately.
bool VerifySignedContent(PKCS7 *Signed, std::span<const std::uint8_t> Content) {
  if (!DigestAlgorithmsKnown(Signed) || WeakSignerDigestOf(Signed)) {
    return false;
  }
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

bool IsTimestampToken(const ASN1_OBJECT *Object) {
  return std::any_of(std::begin(TimestampTokenOids), std::end(TimestampTokenOids),
                     [Object](const char *Oid) { return IsObject(Object, Oid); });
}

// Only the stack is freed: its certificates belong to Signed, and the result is valid no longer
// than Signed is. Null when a signer's certificate cannot be found in the message.
X509 *FirstSigner(PKCS7 *Signed) {
  STACK_OF(X509) *Signers = PKCS7_get0_signers(Signed, nullptr, 0);
  if (Signers == nullptr) {
    return nullptr;
  }
  X509 *Signer = sk_X509_num(Signers) > 0 ? sk_X509_value(Signers, 0) : nullptr;
  sk_X509_free(Signers);
  return Signer;
}

// The null test matters because ASN1_TIME_to_tm takes null to mean the current time. timegm reads
// the fields as UTC, so the host's time zone has no effect: 20240101000000Z gives 1704067200.
std::optional<std::int64_t> SecondsOf(const ASN1_GENERALIZEDTIME *Time) {
  struct tm Broken {};
  if (Time == nullptr || ASN1_TIME_to_tm(Time, &Broken) != 1) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(timegm(&Broken));
}

} // namespace

std::unique_ptr<AuthenticodeSignature>
AuthenticodeSignature::Parse(std::span<const std::uint8_t> Blob, std::string *Problem) {
  auto Refuse = [Problem](std::string Why) {
    if (Problem != nullptr) {
      *Problem = std::move(Why);
    }
    return nullptr;
  };
  auto TooMany = [&Refuse](std::size_t Count) {
    return Refuse("it carries " + std::to_string(Count) + " certificates, more than the " +
                  std::to_string(MaxCarriedCertificates) + " a signature may carry");
  };
  if (auto Counted = CountCarriedCertificates(Blob); Counted && *Counted > MaxCarriedCertificates) {
    return TooMany(*Counted);
  }
  const unsigned char *Cursor = Blob.data();
  Pkcs7Ptr Signed(Blob.empty() ? nullptr
                               : d2i_PKCS7(nullptr, &Cursor, static_cast<long>(Blob.size())));
  if (Signed == nullptr || !PKCS7_type_is_signed(Signed.get()) || Signed->d.sign == nullptr) {
    return Refuse("not an Authenticode PKCS#7 SignedData");
  }
  if (CarriesTooMany(Signed.get())) {
    return TooMany(static_cast<std::size_t>(sk_X509_num(Signed->d.sign->cert)));
  }
  std::span<const std::uint8_t> Sequence = IndirectDataContent(Signed.get());
  std::unique_ptr<AuthenticodeSignature> Signature(new AuthenticodeSignature());
  if (Sequence.empty() ||
      !ReadMessageDigest(Sequence, Signature->Algorithm, Signature->ContentDigest)) {
    return Refuse("not an Authenticode PKCS#7 SignedData");
  }
  auto Outer = ReadElement(Sequence);
  Signature->Signer = FirstSigner(Signed.get());
  Signature->WeakDigest = WeakSignerDigestOf(Signed.get());
  Signature->Valid = Signature->Signer != nullptr && !Outer->Content.empty() &&
                     VerifySignedContent(Signed.get(), Outer->Content);
  Signature->Chain = std::make_unique<CertificateChain>(Signature->Signer, Signed->d.sign->cert);
  Signature->Signed = std::move(Signed);
  return Signature;
}

// The four-iterator comparison also requires equal lengths, so a digest that is merely a prefix of
// the other does not match. An empty stored digest matches nothing.
bool AuthenticodeSignature::ImageDigestEquals(std::span<const std::uint8_t> Digest) const {
  return !ContentDigest.empty() &&
         std::equal(ContentDigest.begin(), ContentDigest.end(), Digest.begin(), Digest.end());
}

// Certificates are told apart by pointer, not by content, which works because the chain was built
// from this same stack. The results are borrowed and must not outlive this object.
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
    if (!IsTimestampToken(X509_ATTRIBUTE_get0_object(Attribute)) || Value == nullptr ||
        Value->type != V_ASN1_SEQUENCE) {
      continue;
    }
    const unsigned char *Cursor = Value->value.sequence->data;
    Pkcs7Ptr Token(d2i_PKCS7(nullptr, &Cursor, Value->value.sequence->length));
    if (Token == nullptr || !PKCS7_type_is_signed(Token.get()) || Token->d.sign == nullptr ||
        CarriesTooMany(Token.get()) || !VerifySignedContent(Token.get(), {})) {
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
    // RFC 3161: the authority's certificate carries the time-stamping
    // extended key usage, critical, and no other.
    X509 *Authority = FirstSigner(Token.get());
    if (Authority == nullptr ||
        X509_check_purpose(Authority, X509_PURPOSE_TIMESTAMP_SIGN, 0) != 1 ||
        !CertificateChain(Authority, Token->d.sign->cert).IsTrustedBy(Entry)) {
      continue;
    }
    auto Seconds = SecondsOf(TS_TST_INFO_get_time(TstInfo.get()));
    if (Seconds && *Seconds >= 0) {
      return Seconds;
    }
  }
  return std::nullopt;
}

} // namespace hostdxe::crypto
