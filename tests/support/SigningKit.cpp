// SPDX-License-Identifier: MIT
#include "tests/support/SigningKit.h"

#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <stdexcept>

#include "host/core/variables/AuthenticationDescriptor.h"
#include "uefi/AuthenticatedVariable.h"

namespace hostdxe::testing {

namespace {

// Makes P-256 keys with X.509 certificates, packs certificates or digests into EFI signature
// lists, and builds the signed data of an authenticated variable write. MakeTestKey comes first:
// CertificateList takes the DER bytes it stored, SignedWrite the certificate and private key. An
// issuer has to be made before the keys it issues, and its certificate and key are read during
// that call. Checked OpenSSL results go through Require, so a failure ends the helper with a
// std::runtime_error that names the step.
void Require(bool Condition, const char *What) {
  if (!Condition) {
    throw std::runtime_error(std::string("signing kit: ") + What);
  }
}

// Value is OpenSSL's configuration text for the extension. The context names both certificates
// because some texts are computed from them: "hash" digests the subject's public key, so that key
// must be set before this is called.
void AddExtension(X509 *Certificate, X509 *Issuer, int Nid, const char *Value) {
  X509V3_CTX Context;
  X509V3_set_ctx_nodb(&Context);
  X509V3_set_ctx(&Context, Issuer, Certificate, nullptr, nullptr, 0);
  X509_EXTENSION *Extension = X509V3_EXT_conf_nid(nullptr, &Context, Nid, Value);
  Require(Extension != nullptr && X509_add_ext(Certificate, Extension, -1) == 1, "extension");
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_EXTENSION_free(Extension);
}

// One SignatureSize covers the whole list, and it is taken from the first entry, so entries must
// be of equal length. An empty Data makes at(0) throw std::out_of_range.
std::vector<std::uint8_t> ListOf(const EFI_GUID &Type,
                                 const std::vector<std::vector<std::uint8_t>> &Data) {
  // Each entry is a 16-byte owner GUID and its data; the list header is 28 bytes (a GUID and three
  // 32-bit sizes). Two 32-byte digests give SignatureSize 48 and ListSize 28 + 2 * 48 = 124.
  std::uint32_t SignatureSize = 16 + static_cast<std::uint32_t>(Data.at(0).size());
  std::uint32_t ListSize = 28 + SignatureSize * static_cast<std::uint32_t>(Data.size());
  EFI_SIGNATURE_LIST Header{Type, ListSize, 0, SignatureSize};
  const auto *HeaderBytes = reinterpret_cast<const std::uint8_t *>(&Header);
  std::vector<std::uint8_t> List(HeaderBytes, HeaderBytes + sizeof(Header));
  for (const auto &Datum : Data) {
    List.insert(List.end(), 16, 0x11);
    List.insert(List.end(), Datum.begin(), Datum.end());
  }
  return List;
}

} // namespace

TestKey MakeTestKey(const std::string &CommonName, const TestKey *Issuer) {
  TestKey Made;
  Made.Key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  Require(Made.Key != nullptr, "key");
  Made.Certificate.reset(X509_new(), X509_free);
  X509 *Certificate = Made.Certificate.get();
  // Serial numbers differ within one process, because PKCS#7 identifies a signer by issuer name
  // and serial number.
  static long Serial = 1;
  // The field counts from zero: 2 means version 3, the first that allows extensions.
  X509_set_version(Certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(Certificate), Serial++);
  X509_gmtime_adj(X509_getm_notBefore(Certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(Certificate), 3600L * 24 * 365);
  X509_set_pubkey(Certificate, Made.Key.get());
  X509_NAME *Name = X509_get_subject_name(Certificate);
  X509_NAME_add_entry_by_txt(Name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>(CommonName.c_str()), -1, -1,
                             0);
  // Without an issuer the certificate is its own signer, so its subject name must be filled in
  // before it is copied as the issuer name.
  X509 *Signer = Issuer != nullptr ? Issuer->Certificate.get() : Certificate;
  X509_set_issuer_name(Certificate, X509_get_subject_name(Signer));
  AddExtension(Certificate, Signer, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(Certificate, Signer, NID_subject_key_identifier, "hash");
  EVP_PKEY *SigningKey = Issuer != nullptr ? Issuer->Key.get() : Made.Key.get();
  // The signature covers the names, key, dates and extensions, so it comes after all of them.
  // X509_sign returns the signature's length, hence the test for more than zero.
  Require(X509_sign(Certificate, SigningKey, EVP_sha256()) > 0, "certificate signature");
  // A null pointer makes i2d_X509 allocate the buffer, which is then released with OPENSSL_free.
  unsigned char *Der = nullptr;
  int Size = i2d_X509(Certificate, &Der);
  Require(Size > 0, "certificate encoding");
  Made.Der.assign(Der, Der + Size);
  OPENSSL_free(Der);
  return Made;
}

std::vector<std::uint8_t> CertificateList(const TestKey &Key) {
  constexpr EFI_GUID X509Type = EFI_CERT_X509_GUID;
  return ListOf(X509Type, {Key.Der});
}

std::vector<std::uint8_t> Sha256List(const std::vector<std::vector<std::uint8_t>> &Digests) {
  constexpr EFI_GUID Sha256Type = EFI_CERT_SHA256_GUID;
  return ListOf(Sha256Type, Digests);
}

std::vector<std::uint8_t> SignedWrite(const TestKey &Signer, std::u16string_view Name,
                                      const EFI_GUID &Guid, std::uint32_t Attributes,
                                      const EFI_TIME &Time, std::span<const std::uint8_t> Payload,
                                      const SignedWriteOptions &Options) {
  // The signature covers the name, GUID, attributes and time as well as the payload, so a test
  // must pass the same values to SetVariable for it to verify.
  std::vector<std::uint8_t> Signed = SignedBytesOf(Name, Guid, Attributes, Time, Payload);
  // The BIO reads Signed's memory in place, so Signed must stay alive and unchanged until
  // PKCS7_final has run.
  std::unique_ptr<BIO, decltype(&BIO_free)> Input(
      BIO_new_mem_buf(Signed.data(), static_cast<int>(Signed.size())), BIO_free);
  // The stack only borrows the certificates from the TestKeys; sk_X509_free later frees the stack
  // and not its elements.
  STACK_OF(X509) *Extra = sk_X509_new_null();
  for (const TestKey *Each : Options.ExtraCertificates) {
    sk_X509_push(Extra, Each->Certificate.get());
  }
  // PKCS7_PARTIAL leaves the structure open so that the signer can be added with a chosen digest.
  // PKCS7_BINARY stops line-ending translation, which would change the signed bytes, and
  // PKCS7_DETACHED keeps the content out of the signature.
  PKCS7 *Signature =
      PKCS7_sign(nullptr, nullptr, Extra, nullptr, PKCS7_DETACHED | PKCS7_BINARY | PKCS7_PARTIAL);
  Require(Signature != nullptr, "PKCS#7");
  Require(PKCS7_sign_add_signer(Signature, Signer.Certificate.get(), Signer.Key.get(),
                                Options.Digest, PKCS7_BINARY) != nullptr,
          "signer");
  Require(PKCS7_final(Signature, Input.get(), PKCS7_DETACHED | PKCS7_BINARY) == 1, "signing");
  sk_X509_free(Extra);
  // Signing tools write the SignedData without its ContentInfo.
  unsigned char *Der = nullptr;
  int Size = i2d_PKCS7_SIGNED(Signature->d.sign, &Der);
  PKCS7_free(Signature);
  Require(Size > 0, "signature encoding");

  EFI_VARIABLE_AUTHENTICATION_2 Header{};
  Header.TimeStamp = Time;
  // dwLength counts the certificate header and the signature, but neither the time stamp before
  // them nor the payload after them; a reader uses it to find where the payload starts.
  Header.AuthInfo.Hdr.dwLength = static_cast<UINT32>(sizeof(WIN_CERTIFICATE_UEFI_GUID) + Size);
  Header.AuthInfo.Hdr.wRevision = WIN_CERT_REVISION_2_0;
  Header.AuthInfo.Hdr.wCertificateType = WIN_CERT_TYPE_EFI_GUID;
  Header.AuthInfo.CertType = EFI_CERT_TYPE_PKCS7_GUID;
  std::vector<std::uint8_t> Data(sizeof(Header) + static_cast<std::size_t>(Size) + Payload.size());
  std::memcpy(Data.data(), &Header, sizeof(Header));
  std::memcpy(Data.data() + sizeof(Header), Der, static_cast<std::size_t>(Size));
  OPENSSL_free(Der);
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!Payload.empty()) {
    std::memcpy(Data.data() + sizeof(Header) + Size, Payload.data(), Payload.size());
  }
  return Data;
}

} // namespace hostdxe::testing
