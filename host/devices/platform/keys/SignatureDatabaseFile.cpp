// SPDX-License-Identifier: MIT
#include "host/devices/platform/keys/SignatureDatabaseFile.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <optional>

#include "host/core/InputFile.h"
#include "host/core/variables/AuthenticationDescriptor.h"
#include "host/core/variables/SignatureLists.h"
#include "imageverify/ImageVerifyGuids.h"

namespace hostdxe::platform {
namespace {

// Turns the bytes of a key file into one run of signature lists. ReadSignatureDatabaseFile tries
// the formats in a fixed order: plain lists, then an authenticated update, then certificates,
// which DerCertificates collects as DER and AppendCertificateList wraps one at a time. Append32
// copies a value in the host's own byte order, which matches the lists' little-endian fields on a
// little-endian host.
void Append32(std::vector<std::uint8_t> &Bytes, std::uint32_t Value) {
  const auto *Raw = reinterpret_cast<const std::uint8_t *>(&Value);
  Bytes.insert(Bytes.end(), Raw, Raw + 4);
}

// One X.509 list per certificate, with an all-zero owner.
void AppendCertificateList(std::vector<std::uint8_t> &Out, std::span<const std::uint8_t> Der) {
  const auto *Type = reinterpret_cast<const std::uint8_t *>(&gCertX509Guid);
  Out.insert(Out.end(), Type, Type + sizeof(EFI_GUID));
  // The list size counts the 28-byte list header, the 16-byte owner GUID and the certificate; the
  // signature size below leaves out the header. An 800-byte certificate gives 844 and 816.
  Append32(Out, static_cast<std::uint32_t>(28 + 16 + Der.size()));
  Append32(Out, 0);
  Append32(Out, static_cast<std::uint32_t>(16 + Der.size()));
  Out.insert(Out.end(), 16, 0);
  Out.insert(Out.end(), Der.begin(), Der.end());
}

} // namespace

std::vector<std::vector<std::uint8_t>> DerCertificates(std::span<const std::uint8_t> Bytes) {
  std::vector<std::vector<std::uint8_t>> Found;
  const unsigned char *Cursor = Bytes.data();
  X509 *Der = d2i_X509(nullptr, &Cursor, static_cast<long>(Bytes.size()));
  // d2i_X509 moves Cursor past what it parsed, so a certificate followed by further bytes is not
  // taken as DER.
  if (Der != nullptr && Cursor == Bytes.data() + Bytes.size()) {
    Found.emplace_back(Bytes.begin(), Bytes.end());
  }
  X509_free(Der);
  if (!Found.empty()) {
    return Found;
  }
  BIO *Pem = BIO_new_mem_buf(Bytes.data(), static_cast<int>(Bytes.size()));
  while (Pem != nullptr) {
    X509 *Certificate = PEM_read_bio_X509(Pem, nullptr, nullptr, nullptr);
    if (Certificate == nullptr) {
      break;
    }
    // With a null pointer i2d_X509 allocates the buffer itself, hence the OPENSSL_free below.
    unsigned char *Encoded = nullptr;
    int Size = i2d_X509(Certificate, &Encoded);
    if (Size > 0) {
      Found.emplace_back(Encoded, Encoded + Size);
    }
    OPENSSL_free(Encoded);
    X509_free(Certificate);
  }
  BIO_free(Pem);
  return Found;
}

std::vector<std::uint8_t> ReadSignatureDatabaseFile(const std::filesystem::path &Path) {
  std::vector<std::uint8_t> Bytes = ReadInputFile(Path, KeyFileLimit);
  if (IsSignatureListSequence(Bytes)) {
    return Bytes;
  }
  // An authenticated variable update as signing tools write it (for
  // example sign-efi-sig-list): its descriptor, then the lists.
  if (auto Update = ReadAuthenticationDescriptor(Bytes).Descriptor) {
    // An update may carry no data at all; the result is then an empty list run, not an error.
    if (Update->Payload.empty() || IsSignatureListSequence(Update->Payload)) {
      return {Update->Payload.begin(), Update->Payload.end()};
    }
    throw InputFileError(Path, "an authenticated variable update whose data are not "
                               "EFI_SIGNATURE_LIST records");
  }
  // Certificates come last, once both record formats have been ruled out.
  auto Found = DerCertificates(Bytes);
  if (Found.empty()) {
    throw InputFileError(Path, "neither EFI_SIGNATURE_LIST records, an authenticated variable "
                               "update (.auth) nor a DER or PEM certificate");
  }
  std::vector<std::uint8_t> Lists;
  for (const auto &Der : Found) {
    AppendCertificateList(Lists, Der);
  }
  return Lists;
}

} // namespace hostdxe::platform
