// SPDX-License-Identifier: MIT
//
// Feeds arbitrary bytes as an Authenticode signature blob to every PKCS#7
// operation of the OpenSSL crypto service, with leak detection on: the
// first byte picks the trusted entry's kind, the rest is the blob. The
// trusted entry is the last certificate of the blob's own signer chain (or
// its to-be-signed hash), so that chain validation, revocation through that
// entry as a trust anchor and timestamp checks run on what the blob carries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/devices/platform/crypto/CryptoService.h"
#include "host/devices/platform/crypto/VerifierEnvironment.h"

namespace {

// The DER bytes of the last entry of a certificate list.
std::vector<std::uint8_t> LastCertificate(const VOID *List) {
  const auto *Bytes = static_cast<const std::uint8_t *>(List);
  if (List == nullptr || Bytes[0] == 0) {
    return {};
  }
  CRYPTO_CERTIFICATE_LIST_ENTRY Entry;
  std::memcpy(&Entry, Bytes + 1 + (Bytes[0] - 1) * sizeof(Entry), sizeof(Entry));
  const auto *Der = reinterpret_cast<const std::uint8_t *>(Entry.CertificateAddress);
  return {Der, Der + Entry.CertificateSize};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  if (Size < 1) {
    return 0;
  }
  hostdxe::crypto::VerifierEnvironment Environment;
  hostdxe::crypto::CryptoService Service(Environment.SystemTable()->BootServices);
  CRYPTO_SERVICE_PROTOCOL *Crypto = Service.Protocol();
  const UINT32 Kinds[] = {CRYPTO_TRUSTED_CERTIFICATE, CRYPTO_TRUSTED_TBS_SHA256,
                          CRYPTO_TRUSTED_TBS_SHA384, CRYPTO_TRUSTED_TBS_SHA512};
  const UINT32 Flags = CRYPTO_PKCS7_FLAGS_DATABASE | Kinds[Data[0] % 4];
  const std::uint8_t *Blob = Data + 1;
  const UINTN BlobSize = Size - 1;

  UINT8 Algorithm = 0;
  VOID *Out = &Algorithm;
  UINTN OutSize = 0;
  Crypto->Pkcs7Operation(Crypto, Blob, BlobSize, nullptr, 0, &Out, &OutSize,
                         CRYPTO_PKCS7_GET_DIGEST_ALG, CRYPTO_PKCS7_FLAGS_ALGORITHM);
  std::vector<std::uint8_t> Trusted;
  for (UINT8 Operation : {CRYPTO_PKCS7_OTHER_CERTS, CRYPTO_PKCS7_SIGNER_CERTS}) {
    VOID *List = nullptr;
    UINTN ListSize = 0;
    Crypto->Pkcs7Operation(Crypto, Blob, BlobSize, nullptr, 0, &List, &ListSize, Operation,
                           CRYPTO_PKCS7_FLAGS_DATABASE);
    Trusted = LastCertificate(List);
    if (List != nullptr) {
      Environment.SystemTable()->BootServices->FreePool(List);
    }
  }
  if (Trusted.empty()) {
    Trusted.assign(Blob, Blob + (BlobSize < 64 ? BlobSize : 64));
  }
  for (UINT8 Operation : {CRYPTO_PKCS7_VERIFY_ALLOWED, CRYPTO_PKCS7_VERIFY_FORBIDDEN,
                          CRYPTO_PKCS7_VERIFY_TIMESTAMP}) {
    UINT8 Digest[64] = {};
    VOID *DigestPointer = Digest;
    UINTN DigestSize = 32;
    Crypto->Pkcs7Operation(Crypto, Blob, BlobSize, Trusted.data(), Trusted.size(), &DigestPointer,
                           &DigestSize, Operation, Flags);
  }
  // The same entry as the trust anchor whose validated chain it is checked
  // against.
  VOID *Anchor = Trusted.data();
  UINTN AnchorSize = Trusted.size();
  Crypto->Pkcs7Operation(Crypto, Blob, BlobSize, Trusted.data(), Trusted.size(), &Anchor,
                         &AnchorSize, CRYPTO_PKCS7_VERIFY_ANCHOR_FORBIDDEN,
                         Flags | CRYPTO_ANCHOR_KIND(Flags & CRYPTO_TRUSTED_KIND_MASK));
  Crypto->Pkcs7Operation(Crypto, Blob, BlobSize, nullptr, 0, nullptr, nullptr, CRYPTO_PKCS7_RELEASE,
                         0);
  if (Environment.OutstandingAllocations() != 0 || Environment.BadFrees() != 0) {
    __builtin_trap();
  }
  return 0;
}
