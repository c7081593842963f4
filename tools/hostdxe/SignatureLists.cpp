// SPDX-License-Identifier: MIT
#include "tools/hostdxe/SignatureLists.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "host/core/InputFile.h"
#include "host/devices/platform/keys/SignatureDatabaseFile.h"
#include "uefi/ImageSecurity.h"

namespace hostdxe::tool {

namespace {

// Reads and describes X.509 certificates, and builds EFI signature lists from certificates and
// digests. SignatureListWriter collects raw values through its Add methods, and Bytes serialises
// what has been collected without changing it. The digest table ties the two together: a digest's
// length selects a row, and the row's index selects the collection that Bytes later writes with
// that row's GUID.
struct DigestType {
  std::size_t Size;
  EFI_GUID Type;
};
// Digests is indexed in step with this table, and Bytes writes the digest lists in its order.
const DigestType DigestTypes[4] = {{20, EFI_CERT_SHA1_GUID},
                                   {32, EFI_CERT_SHA256_GUID},
                                   {48, EFI_CERT_SHA384_GUID},
                                   {64, EFI_CERT_SHA512_GUID}};

void Append32(std::vector<std::uint8_t> &Out, std::uint32_t Value) {
  // Least significant byte first: 0x12345678 is written as 78 56 34 12.
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Out.push_back(static_cast<std::uint8_t>(Value >> Shift));
  }
}

void AppendGuid(std::vector<std::uint8_t> &Out, const EFI_GUID &Guid) {
  const auto *Raw = reinterpret_cast<const std::uint8_t *>(&Guid);
  Out.insert(Out.end(), Raw, Raw + sizeof(EFI_GUID));
}

// Type, list size, header size 0, signature size, then each owner + data.
void AppendList(std::vector<std::uint8_t> &Out, const EFI_GUID &Type, const EFI_GUID &Owner,
                const std::vector<std::vector<std::uint8_t>> &Values) {
  // Values must not be empty, and its entries must have equal length, because a list states one
  // signature size for all of them.
  const std::size_t SignatureSize = sizeof(EFI_GUID) + Values.front().size();
  AppendGuid(Out, Type);
  // Two SHA-256 digests take 16 + 32 = 48 bytes each with their owner, so after the 28-byte header
  // the list size is 28 + 96 = 124.
  Append32(Out,
           static_cast<std::uint32_t>(sizeof(EFI_SIGNATURE_LIST) + SignatureSize * Values.size()));
  Append32(Out, 0);
  Append32(Out, static_cast<std::uint32_t>(SignatureSize));
  for (const std::vector<std::uint8_t> &Value : Values) {
    AppendGuid(Out, Owner);
    Out.insert(Out.end(), Value.begin(), Value.end());
  }
}

std::string NameText(const X509_NAME *Name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> Out(BIO_new(BIO_s_mem()), BIO_free);
  // Clearing the ESC_MSB flag leaves non-ASCII characters readable instead of printing them as
  // escapes.
  X509_NAME_print_ex(Out.get(), Name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char *Data = nullptr;
  long Size = BIO_get_mem_data(Out.get(), &Data);
  // Data points into the BIO's own buffer, so the text is copied before Out frees it.
  return std::string(Data, static_cast<std::size_t>(Size));
}

} // namespace

std::vector<std::vector<std::uint8_t>> ReadCertificates(const std::filesystem::path &File) {
  std::vector<std::vector<std::uint8_t>> Found =
      platform::DerCertificates(ReadInputFile(File, KeyFileLimit));
  if (Found.empty()) {
    throw InputFileError(File, "holds no DER or PEM certificate");
  }
  return Found;
}

std::optional<CertificateInfo> DescribeCertificate(std::span<const std::uint8_t> Der) {
  const unsigned char *Cursor = Der.data();
  std::unique_ptr<X509, decltype(&X509_free)> Certificate(
      d2i_X509(nullptr, &Cursor, static_cast<long>(Der.size())), X509_free);
  // d2i_X509 moves Cursor past what it parsed; requiring it to reach the end rejects a certificate
  // followed by extra bytes.
  if (!Certificate || Cursor != Der.data() + Der.size()) {
    return std::nullopt;
  }
  unsigned char Digest[32];
  unsigned int Size = 0;
  EVP_Digest(Der.data(), Der.size(), Digest, &Size, EVP_sha256(), nullptr);
  std::string Fingerprint;
  for (unsigned Index = 0; Index < Size; Index++) {
    // Holds a colon, two hex digits and the terminator. The 32 bytes of SHA-256 give 64 digits and
    // 31 colons, 95 characters in all.
    char Byte[4];
    std::snprintf(Byte, sizeof Byte, "%s%02X", Index == 0 ? "" : ":", Digest[Index]);
    Fingerprint += Byte;
  }
  return CertificateInfo{NameText(X509_get_subject_name(Certificate.get())),
                         NameText(X509_get_issuer_name(Certificate.get())), Fingerprint};
}

void SignatureListWriter::AddCertificate(std::span<const std::uint8_t> Der) {
  Certificates.emplace_back(Der.begin(), Der.end());
}

// The length alone decides the type: 32 bytes match row 1 and are listed as SHA-256. Any other
// length than the four in the table throws and adds nothing.
void SignatureListWriter::AddDigest(std::span<const std::uint8_t> Digest) {
  for (std::size_t Index = 0; Index < std::size(DigestTypes); Index++) {
    if (DigestTypes[Index].Size == Digest.size()) {
      Digests[Index].emplace_back(Digest.begin(), Digest.end());
      return;
    }
  }
  throw std::invalid_argument("a digest of " + std::to_string(Digest.size()) +
                              " bytes (want 20, 32, 48 or 64)");
}

std::vector<std::uint8_t> SignatureListWriter::Bytes() const {
  std::vector<std::uint8_t> Out;
  // Certificates differ in length, so each gets a list of its own, while digests of one type share
  // a list.
  for (const std::vector<std::uint8_t> &Der : Certificates) {
    AppendList(Out, EFI_CERT_X509_GUID, Owner, {Der});
  }
  for (std::size_t Index = 0; Index < std::size(DigestTypes); Index++) {
    // An empty collection is skipped, since AppendList reads the first value to learn the size.
    if (!Digests[Index].empty()) {
      AppendList(Out, DigestTypes[Index].Type, Owner, Digests[Index]);
    }
  }
  return Out;
}

} // namespace hostdxe::tool
