// SPDX-License-Identifier: MIT
#include "tests/imageverify/support/SignatureSurgery.h"

#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "tests/imageverify/support/PeFixture.h"

namespace hostdxe::testing {
namespace {

// Takes the PKCS#7 blob out of a signed image, edits its first signer's unauthenticated
// attributes, and puts the result back as the sole certificate entry. A timestamp is made by
// hashing the signer's signature value into a TSTInfo, signing that as a CMS message with a chosen
// key, and attaching the encoded token to the blob. OpenSSL objects are held in unique_ptr through
// the deleter below, while the DER buffers that OpenSSL allocates are freed by hand. Failed checks
// throw, so a test stops at the step that went wrong.
template <typename T, void (*Free)(T *)> struct Deleter {
  void operator()(T *Value) const { Free(Value); }
};
using Pkcs7 = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void Require(bool Condition, const char *What) {
  if (!Condition) {
    throw std::runtime_error(std::string("signature surgery: ") + What);
  }
}

// Copies through memcpy because the offset may be unaligned, and takes the bytes in host order,
// which suits a little-endian host. There is no bounds check, so the caller must keep Offset + 4
// within the vector.
std::uint32_t Read32(const std::vector<std::uint8_t> &Bytes, std::size_t Offset) {
  std::uint32_t Value;
  std::memcpy(&Value, Bytes.data() + Offset, 4);
  return Value;
}

// The security directory entry of a PE32+ image.
std::size_t SecurityEntry(const std::vector<std::uint8_t> &Image) {
  // Follows the header offset stored at byte 60 instead of assuming the fixture's. The 112 is the
  // PE32+ directory offset, so a PE32 image would be read in the wrong place.
  return Read32(Image, 60) + 24 + 112 + 4 * 8;
}

Pkcs7 Parse(const std::vector<std::uint8_t> &Blob) {
  // d2i_PKCS7 advances the pointer it is given, so it gets a copy. Parsing ends with the outer
  // structure, which lets a blob with padding behind it through.
  const unsigned char *Cursor = Blob.data();
  Pkcs7 Signed(d2i_PKCS7(nullptr, &Cursor, static_cast<long>(Blob.size())));
  Require(Signed != nullptr && PKCS7_type_is_signed(Signed.get()), "not a SignedData");
  return Signed;
}

std::vector<std::uint8_t> Encode(PKCS7 *Signed) {
  unsigned char *Der = nullptr;
  // With Der null, i2d_PKCS7 allocates the buffer itself, and it has to go back through
  // OPENSSL_free after the copy.
  int Size = i2d_PKCS7(Signed, &Der);
  Require(Size > 0, "cannot encode");
  std::vector<std::uint8_t> Bytes(Der, Der + Size);
  OPENSSL_free(Der);
  return Bytes;
}

// The returned signer belongs to Signed and is valid only while that object lives.
PKCS7_SIGNER_INFO *FirstSigner(PKCS7 *Signed) {
  STACK_OF(PKCS7_SIGNER_INFO) *Infos = PKCS7_get_signer_info(Signed);
  Require(Infos != nullptr && sk_PKCS7_SIGNER_INFO_num(Infos) > 0, "no signer");
  return sk_PKCS7_SIGNER_INFO_value(Infos, 0);
}

// A certificate and its key, read from Dir/<Name>.pem and .key.
struct KitSigner {
  std::unique_ptr<X509, Deleter<X509, X509_free>> Certificate;
  std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>> Key;
};

KitSigner ReadSigner(const std::filesystem::path &Dir, const std::string &Name) {
  Bio CertificateFile(BIO_new_file((Dir / (Name + ".pem")).c_str(), "r"));
  Bio KeyFile(BIO_new_file((Dir / (Name + ".key")).c_str(), "r"));
  Require(CertificateFile != nullptr && KeyFile != nullptr, "cannot open a signer's files");
  KitSigner Signer;
  Signer.Certificate.reset(PEM_read_bio_X509(CertificateFile.get(), nullptr, nullptr, nullptr));
  Signer.Key.reset(PEM_read_bio_PrivateKey(KeyFile.get(), nullptr, nullptr, nullptr));
  Require(Signer.Certificate != nullptr && Signer.Key != nullptr, "cannot read a signer");
  return Signer;
}

int NidOf(const char *Oid) {
  int Nid = OBJ_txt2nid(Oid);
  // An OID that OpenSSL does not know is registered on first use; later calls then find it through
  // OBJ_txt2nid and get the same number.
  return Nid != NID_undef ? Nid : OBJ_create(Oid, nullptr, nullptr);
}

} // namespace

std::vector<std::vector<std::uint8_t>> SignatureBlobsOf(const std::vector<std::uint8_t> &Image) {
  std::size_t Entry = SecurityEntry(Image);
  // Offset and End are 64-bit, so adding two 32-bit header fields cannot wrap round and slip past
  // the bounds check.
  std::uint64_t Offset = Read32(Image, Entry);
  std::uint64_t End = Offset + Read32(Image, Entry + 4);
  Require(End <= Image.size(), "certificate table past the end");
  std::vector<std::vector<std::uint8_t>> Blobs;
  // An unsigned image has offset and size 0, so the loop is skipped and the result is empty. A
  // remainder shorter than an entry header ends the walk as well.
  while (Offset + 8 <= End) {
    std::uint32_t Length = Read32(Image, Offset);
    // Length counts the 8-byte entry header. Requiring more than 8 rules out an empty blob and
    // makes sure the walk moves forward.
    Require(Length > 8 && Offset + Length <= End, "malformed certificate entry");
    Blobs.emplace_back(Image.begin() + static_cast<std::ptrdiff_t>(Offset + 8),
                       Image.begin() + static_cast<std::ptrdiff_t>(Offset + Length));
    // Entries start on 8-byte boundaries while Length may be unpadded: an entry of 1001 bytes is
    // followed by the next one 1008 bytes on.
    Offset += (Length + 7ULL) & ~7ULL;
  }
  return Blobs;
}

std::vector<std::uint8_t> SignatureBlobOf(const std::vector<std::uint8_t> &Image) {
  auto Blobs = SignatureBlobsOf(Image);
  Require(!Blobs.empty(), "unsigned image");
  return Blobs.front();
}

std::vector<std::uint8_t> WithSignatureBlobs(const std::vector<std::uint8_t> &Image,
                                             const std::vector<std::vector<std::uint8_t>> &Blobs) {
  std::size_t Entry = SecurityEntry(Image);
  std::vector<std::uint8_t> Out(Image.begin(), Image.begin() + Read32(Image, Entry));
  std::vector<std::uint8_t> Table;
  for (const auto &Blob : Blobs) {
    std::vector<std::uint8_t> Certificate(8, 0);
    PutUint32(Certificate, 0, static_cast<std::uint32_t>(8 + Blob.size()));
    PutUint16(Certificate, 4, 0x0200);
    PutUint16(Certificate, 6, 0x0002);
    Certificate.insert(Certificate.end(), Blob.begin(), Blob.end());
    Certificate.resize((Certificate.size() + 7) / 8 * 8, 0);
    Table.insert(Table.end(), Certificate.begin(), Certificate.end());
  }
  PutUint32(Out, Entry + 4, static_cast<std::uint32_t>(Table.size()));
  Out.insert(Out.end(), Table.begin(), Table.end());
  return Out;
}

std::vector<std::uint8_t> WithSignatureBlob(const std::vector<std::uint8_t> &Image,
                                            const std::vector<std::uint8_t> &Blob) {
  return WithSignatureBlobs(Image, {Blob});
}

std::vector<std::vector<std::uint8_t>> CarriedCertificates(const std::vector<std::uint8_t> &Blob) {
  Pkcs7 Signed = Parse(Blob);
  std::vector<std::vector<std::uint8_t>> Certificates;
  STACK_OF(X509) *Carried = Signed->d.sign->cert;
  for (int Index = 0; Carried != nullptr && Index < sk_X509_num(Carried); Index++) {
    unsigned char *Der = nullptr;
    int Size = i2d_X509(sk_X509_value(Carried, Index), &Der);
    Require(Size > 0, "cannot encode a certificate");
    Certificates.emplace_back(Der, Der + Size);
    OPENSSL_free(Der);
  }
  return Certificates;
}

std::vector<std::uint8_t>
WithCarriedCertificates(const std::vector<std::uint8_t> &Blob,
                        const std::vector<std::vector<std::uint8_t>> &Certificates) {
  Pkcs7 Signed = Parse(Blob);
  STACK_OF(X509) *Carried = sk_X509_new_null();
  Require(Carried != nullptr, "out of memory");
  for (const auto &Der : Certificates) {
    const unsigned char *Cursor = Der.data();
    X509 *Certificate = d2i_X509(nullptr, &Cursor, static_cast<long>(Der.size()));
    Require(Certificate != nullptr && sk_X509_push(Carried, Certificate) > 0,
            "not a DER certificate");
  }
  sk_X509_pop_free(Signed->d.sign->cert, X509_free);
  Signed->d.sign->cert = Carried;
  return Encode(Signed.get());
}

// The signer is the certificate that the signer info names by issuer and
// serial number.
std::vector<std::uint8_t> CarryingOnlyTheSigner(const std::vector<std::uint8_t> &Image) {
  auto Blobs = SignatureBlobsOf(Image);
  Require(!Blobs.empty(), "unsigned image");
  Pkcs7 Signed = Parse(Blobs.front());
  STACK_OF(X509) *Signers = PKCS7_get0_signers(Signed.get(), nullptr, 0);
  Require(Signers != nullptr && sk_X509_num(Signers) == 1, "no signer certificate carried");
  unsigned char *Der = nullptr;
  int Size = i2d_X509(sk_X509_value(Signers, 0), &Der);
  sk_X509_free(Signers);
  Require(Size > 0, "cannot encode the signer");
  std::vector<std::uint8_t> Signer(Der, Der + Size);
  OPENSSL_free(Der);
  Blobs.front() = WithCarriedCertificates(Blobs.front(), {Signer});
  return WithSignatureBlobs(Image, Blobs);
}

std::vector<std::uint8_t> SignedAgain(const std::vector<std::uint8_t> &Blob, X509 *Signer,
                                      EVP_PKEY *Key, const EVP_MD *Md,
                                      const std::vector<std::vector<std::uint8_t>> &Carried) {
  Pkcs7 Original = Parse(Blob);
  PKCS7 *Contents = Original->d.sign->contents;
  Require(Contents != nullptr && Contents->d.other != nullptr &&
              Contents->d.other->type == V_ASN1_SEQUENCE,
          "no Authenticode content");
  // The signer's digest covers the content without its outer tag and length.
  const ASN1_STRING *Sequence = Contents->d.other->value.sequence;
  const unsigned char *Cursor = Sequence->data;
  long Length = 0;
  int Tag = 0, Class = 0;
  ASN1_get_object(&Cursor, &Length, &Tag, &Class, Sequence->length);
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int DigestSize = 0;
  Require(EVP_Digest(Cursor, static_cast<std::size_t>(Length), Digest, &DigestSize, Md, nullptr) ==
              1,
          "cannot digest the content");

  Pkcs7 Signed(PKCS7_new());
  PKCS7 *Inner = PKCS7_dup(Contents);
  Require(Signed != nullptr && Inner != nullptr && PKCS7_set_type(Signed.get(), NID_pkcs7_signed),
          "out of memory");
  PKCS7_set_content(Signed.get(), Inner);
  PKCS7_SIGNER_INFO *Info = PKCS7_add_signature(Signed.get(), Signer, Key, Md);
  Require(Info != nullptr &&
              PKCS7_add_signed_attribute(Info, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                         OBJ_dup(Contents->type)) == 1 &&
              PKCS7_add1_attrib_digest(Info, Digest, static_cast<int>(DigestSize)) == 1 &&
              PKCS7_SIGNER_INFO_sign(Info) == 1,
          "cannot sign the content");
  for (const auto &Der : Carried) {
    const unsigned char *Bytes = Der.data();
    std::unique_ptr<X509, Deleter<X509, X509_free>> Certificate(
        d2i_X509(nullptr, &Bytes, static_cast<long>(Der.size())));
    Require(Certificate != nullptr && PKCS7_add_certificate(Signed.get(), Certificate.get()) == 1,
            "cannot carry a certificate");
  }
  return Encode(Signed.get());
}

std::vector<std::uint8_t> SignedAgainBy(const std::vector<std::uint8_t> &Blob,
                                        const std::filesystem::path &Dir, const std::string &Name,
                                        const EVP_MD *Md) {
  KitSigner Signer = ReadSigner(Dir, Name);
  unsigned char *Der = nullptr;
  int Size = i2d_X509(Signer.Certificate.get(), &Der);
  Require(Size > 0, "cannot encode the signer");
  std::vector<std::uint8_t> Encoded(Der, Der + Size);
  OPENSSL_free(Der);
  return SignedAgain(Blob, Signer.Certificate.get(), Signer.Key.get(), Md, {Encoded});
}

std::vector<std::uint8_t> MakeTimestampToken(const std::vector<std::uint8_t> &Blob,
                                             const std::filesystem::path &Dir,
                                             const std::string &Stamper, std::int64_t Time) {
  Pkcs7 Signed = Parse(Blob);
  ASN1_OCTET_STRING *Value = FirstSigner(Signed.get())->enc_digest;
  unsigned char Imprint[32];
  SHA256(Value->data, static_cast<std::size_t>(Value->length), Imprint);

  std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO, TS_TST_INFO_free>> Info(TS_TST_INFO_new());
  std::unique_ptr<TS_MSG_IMPRINT, Deleter<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>> Message(
      TS_MSG_IMPRINT_new());
  std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR, X509_ALGOR_free>> Algorithm(X509_ALGOR_new());
  X509_ALGOR_set0(Algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
  TS_MSG_IMPRINT_set_algo(Message.get(), Algorithm.get());
  TS_MSG_IMPRINT_set_msg(Message.get(), Imprint, sizeof(Imprint));
  std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>> Serial(
      ASN1_INTEGER_new());
  ASN1_INTEGER_set(Serial.get(), 1);
  std::unique_ptr<ASN1_GENERALIZEDTIME, Deleter<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free>>
      When(ASN1_GENERALIZEDTIME_set(nullptr, static_cast<time_t>(Time)));
  std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>> Policy(
      OBJ_txt2obj("1.2.3.4", 1));
  Require(When != nullptr && TS_TST_INFO_set_version(Info.get(), 1) == 1 &&
              TS_TST_INFO_set_policy_id(Info.get(), Policy.get()) == 1 &&
              TS_TST_INFO_set_msg_imprint(Info.get(), Message.get()) == 1 &&
              TS_TST_INFO_set_serial(Info.get(), Serial.get()) == 1 &&
              TS_TST_INFO_set_time(Info.get(), When.get()) == 1,
          "cannot build a TSTInfo");
  unsigned char *InfoDer = nullptr;
  int InfoSize = i2d_TS_TST_INFO(Info.get(), &InfoDer);
  Require(InfoSize > 0, "cannot encode a TSTInfo");
  Bio Content(BIO_new_mem_buf(InfoDer, InfoSize));

  KitSigner Signer = ReadSigner(Dir, Stamper);
  std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>> Token(
      CMS_sign(Signer.Certificate.get(), Signer.Key.get(), nullptr, nullptr,
               CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP));
  Require(Token != nullptr &&
              CMS_set1_eContentType(Token.get(), OBJ_nid2obj(NID_id_smime_ct_TSTInfo)) == 1 &&
              CMS_final(Token.get(), Content.get(), nullptr, CMS_BINARY) == 1,
          "cannot sign the token");
  OPENSSL_free(InfoDer);
  unsigned char *Der = nullptr;
  int Size = i2d_CMS_ContentInfo(Token.get(), &Der);
  Require(Size > 0, "cannot encode the token");
  std::vector<std::uint8_t> Bytes(Der, Der + Size);
  OPENSSL_free(Der);
  return Bytes;
}

std::vector<std::uint8_t> WithTimestampToken(const std::vector<std::uint8_t> &Blob,
                                             const std::vector<std::uint8_t> &Token,
                                             const char *Oid) {
  Pkcs7 Signed = Parse(Blob);
  // Token is already a complete DER SEQUENCE, so it is stored as raw bytes under that type instead
  // of being wrapped in an octet string.
  ASN1_STRING *Value = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  ASN1_STRING_set(Value, Token.data(), static_cast<int>(Token.size()));
  // On success the attribute takes ownership of Value, which is why it is not freed here. The
  // attribute is unauthenticated, so the signer's signature value stays as it was.
  Require(PKCS7_add_attribute(FirstSigner(Signed.get()), NidOf(Oid), V_ASN1_SEQUENCE, Value) == 1,
          "cannot add the token");
  return Encode(Signed.get());
}

std::vector<std::uint8_t> TimestampTokenOf(const std::vector<std::uint8_t> &Blob) {
  Pkcs7 Signed = Parse(Blob);
  ASN1_TYPE *Value =
      PKCS7_get_attribute(FirstSigner(Signed.get()), NidOf(AuthenticodeTimestampOid));
  // Value points into Signed, so its bytes are copied into the result before Signed is freed on
  // return.
  Require(Value != nullptr && Value->type == V_ASN1_SEQUENCE, "no timestamp token");
  return {Value->value.sequence->data, Value->value.sequence->data + Value->value.sequence->length};
}

} // namespace hostdxe::testing
