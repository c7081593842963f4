// SPDX-License-Identifier: MIT
#include "host/devices/platform/keys/SignatureDatabaseFile.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <optional>

#include "host/core/InputFile.h"
#include "imageverify/ImageVerifyGuids.h"

namespace hostdxe::platform {
namespace {

std::uint32_t Read32(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  std::uint32_t Value;
  std::memcpy(&Value, Bytes.data() + Offset, 4);
  return Value;
}

void Append32(std::vector<std::uint8_t> &Bytes, std::uint32_t Value) {
  const auto *Raw = reinterpret_cast<const std::uint8_t *>(&Value);
  Bytes.insert(Bytes.end(), Raw, Raw + 4);
}

// One X.509 list per certificate, with an all-zero owner.
void AppendCertificateList(std::vector<std::uint8_t> &Out, std::span<const std::uint8_t> Der) {
  const auto *Type = reinterpret_cast<const std::uint8_t *>(&gCertX509Guid);
  Out.insert(Out.end(), Type, Type + sizeof(EFI_GUID));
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

namespace {

// An authenticated variable update as signing tools write it (for example
// sign-efi-sig-list): an EFI_TIME, then a WIN_CERTIFICATE_UEFI_GUID of type
// EFI_CERT_TYPE_PKCS7_GUID whose length covers its signature, then the
// signature lists. The lists, or nothing when Bytes is not such a file.
std::optional<std::span<const std::uint8_t>>
AuthenticatedPayload(std::span<const std::uint8_t> Bytes) {
  constexpr std::size_t TimeSize = 16, GuidHeaderSize = 24;
  if (Bytes.size() < TimeSize + GuidHeaderSize) {
    return std::nullopt;
  }
  std::uint32_t Length = Read32(Bytes, TimeSize);
  std::uint16_t Revision =
      static_cast<std::uint16_t>(Bytes[TimeSize + 4] | Bytes[TimeSize + 5] << 8);
  std::uint16_t Type = static_cast<std::uint16_t>(Bytes[TimeSize + 6] | Bytes[TimeSize + 7] << 8);
  if (Revision != 0x0200 || Type != 0x0EF1 || Length < GuidHeaderSize ||
      Length > Bytes.size() - TimeSize ||
      std::memcmp(Bytes.data() + TimeSize + 8, &gCertTypePkcs7Guid, sizeof(EFI_GUID)) != 0) {
    return std::nullopt;
  }
  return Bytes.subspan(TimeSize + Length);
}

} // namespace

bool IsSignatureListSequence(std::span<const std::uint8_t> Bytes) {
  std::size_t Offset = 0;
  while (Offset < Bytes.size()) {
    if (Bytes.size() - Offset < 28) {
      return false;
    }
    std::uint64_t ListSize = Read32(Bytes, Offset + 16);
    std::uint64_t HeaderSize = Read32(Bytes, Offset + 20);
    std::uint64_t SignatureSize = Read32(Bytes, Offset + 24);
    // Bytes after the last whole signature of a list are slack the
    // firmware's walk leaves alone.
    if (ListSize < 28 + HeaderSize || ListSize > Bytes.size() - Offset || SignatureSize < 16) {
      return false;
    }
    Offset += ListSize;
  }
  return !Bytes.empty();
}

std::vector<std::uint8_t> ReadSignatureDatabaseFile(const std::filesystem::path &Path) {
  std::vector<std::uint8_t> Bytes = ReadInputFile(Path, KeyFileLimit);
  if (IsSignatureListSequence(Bytes)) {
    return Bytes;
  }
  if (auto Payload = AuthenticatedPayload(Bytes)) {
    if (Payload->empty() || IsSignatureListSequence(*Payload)) {
      return {Payload->begin(), Payload->end()};
    }
    throw InputFileError(Path, "an authenticated variable update whose data are not "
                               "EFI_SIGNATURE_LIST records");
  }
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
