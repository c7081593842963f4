// SPDX-License-Identifier: MIT
#include "host/devices/platform/crypto/CryptoService.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace hostdxe::crypto {
namespace {

// Answers calls made through a table of C function pointers, turning raw pointers and sizes into
// spans for OpenSSL and for the signature and chain classes. Pkcs7Shim recovers the object and
// hands over to Pkcs7, which gets a parsed signature from SignatureFor, reads the trusted entry
// with EntryOf and maps the answer to an EFI_STATUS. The parsed signature and a copy of its blob
// are kept between calls until another blob or the release operation replaces or drops them.
// Hashing keeps no state and needs no object.
struct MdContextDeleter {
  void operator()(EVP_MD_CTX *Value) const { EVP_MD_CTX_free(Value); }
};

constexpr EFI_GUID Sha1 =
    EFI_GUID_VALUE(0x2AE9D80F, 0x3FB2, 0x4095, 0xB7, 0xB1, 0xE9, 0x31, 0x57, 0xB9, 0x46, 0xB6);
constexpr EFI_GUID Sha256 =
    EFI_GUID_VALUE(0x51AA59DE, 0xFDF2, 0x4EA3, 0xBC, 0x63, 0x87, 0x5F, 0xB7, 0x84, 0x2E, 0xE9);
constexpr EFI_GUID Sha384 =
    EFI_GUID_VALUE(0xEFA96432, 0xDE33, 0x4DD2, 0xAE, 0xE6, 0x32, 0x8C, 0x33, 0xDF, 0x77, 0x7A);
constexpr EFI_GUID Sha512 =
    EFI_GUID_VALUE(0xCAA4381E, 0x750C, 0x4770, 0xB8, 0x70, 0x7A, 0x23, 0xB4, 0xE4, 0x21, 0x30);

// A GUID outside the four gives nullptr, which Hash reports as EFI_UNSUPPORTED before it reads any
// region.
const EVP_MD *DigestFor(const EFI_GUID &Algorithm) {
  if (Algorithm == Sha1) {
    return EVP_sha1();
  }
  if (Algorithm == Sha256) {
    return EVP_sha256();
  }
  if (Algorithm == Sha384) {
    return EVP_sha384();
  }
  if (Algorithm == Sha512) {
    return EVP_sha512();
  }
  return nullptr;
}

// The trusted entry of a database check, of the kind the caller names.
std::optional<TrustedEntry> EntryOf(std::span<const std::uint8_t> Trusted, UINT32 Flags) {
  // Only the kind bits are looked at, so a caller can shift another kind into their place, as the
  // anchor check does. An unknown kind ends like a malformed entry, with nothing.
  switch (Flags & CRYPTO_TRUSTED_KIND_MASK) {
  case CRYPTO_TRUSTED_CERTIFICATE:
    return TrustedEntry::FromCertificate(Trusted);
  case CRYPTO_TRUSTED_TBS_SHA256:
    return TrustedEntry::FromTbsHash(Trusted, 32);
  case CRYPTO_TRUSTED_TBS_SHA384:
    return TrustedEntry::FromTbsHash(Trusted, 48);
  case CRYPTO_TRUSTED_TBS_SHA512:
    return TrustedEntry::FromTbsHash(Trusted, 64);
  default:
    return std::nullopt;
  }
}

} // namespace

// Owner is how the static Pkcs7Shim finds its way back to this object, so the object must stay at
// its address for as long as anyone holds the protocol pointer.
CryptoService::CryptoService(EFI_BOOT_SERVICES *BootServices) : Boot(BootServices) {
  Self.Protocol.Reserved = &CryptoService::ReservedShim;
  Self.Protocol.Pkcs7Operation = &CryptoService::Pkcs7Shim;
  Self.Protocol.HashRegions = &CryptoService::HashShim;
  Self.Owner = this;
}

// Regions are hashed in order as one message: a region of 60 bytes followed by one of 40 gives the
// same digest as their 100 bytes in one piece. Lengths must have an element for each address, and
// Digest needs room for the algorithm's full output (20, 32, 48 or 64 bytes), as no size is passed
// in.
EFI_STATUS CryptoService::Hash(const EFI_GUID &Algorithm, std::span<const UINT64> Addresses,
                               std::span<const UINT64> Lengths, UINT8 *Digest) {
  const EVP_MD *Md = DigestFor(Algorithm);
  if (Md == nullptr) {
    return EFI_UNSUPPORTED;
  }
  std::unique_ptr<EVP_MD_CTX, MdContextDeleter> Context(EVP_MD_CTX_new());
  if (Context == nullptr || EVP_DigestInit_ex(Context.get(), Md, nullptr) != 1) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (std::size_t Index = 0; Index < Addresses.size(); Index++) {
    const void *Region =
        reinterpret_cast<const void *>(static_cast<std::uintptr_t>(Addresses[Index]));
    if (EVP_DigestUpdate(Context.get(), Region, Lengths[Index]) != 1) {
      return EFI_DEVICE_ERROR;
    }
  }
  unsigned int Size = 0;
  return EVP_DigestFinal_ex(Context.get(), Digest, &Size) == 1 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// The result belongs to the service and is valid until a different blob arrives or the state is
// released. A blob that fails to parse leaves Cached null, so asking again parses it again.
const AuthenticodeSignature *CryptoService::SignatureFor(std::span<const std::uint8_t> Blob) {
  if (Cached == nullptr ||
      !std::equal(Blob.begin(), Blob.end(), CachedBlob.begin(), CachedBlob.end())) {
    Cached = AuthenticodeSignature::Parse(Blob);
    // A copy is kept because the caller may reuse or free its buffer between calls; comparing
    // contents rather than addresses notices that.
    CachedBlob.assign(Blob.begin(), Blob.end());
  }
  return Cached.get();
}

EFI_STATUS CryptoService::CertificateList(const std::vector<X509 *> &Certificates, VOID **Data,
                                          UINTN *DataSize) {
  std::vector<std::vector<std::uint8_t>> Encoded;
  for (X509 *Certificate : Certificates) {
    // The count is stored in one byte, so 255 is the most it can state.
    if (Encoded.size() == 255) {
      break;
    }
    unsigned char *Der = nullptr;
    int Size = i2d_X509(Certificate, &Der);
    // A certificate that cannot be encoded is left out of the list and of the count.
    if (Size > 0) {
      Encoded.emplace_back(Der, Der + Size);
    }
    OPENSSL_free(Der);
  }
  if (Encoded.empty()) {
    return EFI_SUCCESS;
  }
  // Two certificates of 900 and 1200 bytes need 1 + 2 * 12 + 2100 = 2125 bytes: the entries start
  // at offsets 1 and 13, the certificates at 25 and 925.
  std::size_t Total = 1 + Encoded.size() * sizeof(CRYPTO_CERTIFICATE_LIST_ENTRY);
  for (const auto &Der : Encoded) {
    Total += Der.size();
  }
  VOID *Block = nullptr;
  if (EFI_ERROR(Boot->AllocatePool(EfiBootServicesData, Total, &Block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Bytes = static_cast<std::uint8_t *>(Block);
  Bytes[0] = static_cast<std::uint8_t>(Encoded.size());
  std::uint8_t *Certificate = Bytes + 1 + Encoded.size() * sizeof(CRYPTO_CERTIFICATE_LIST_ENTRY);
  for (std::size_t Index = 0; Index < Encoded.size(); Index++) {
    CRYPTO_CERTIFICATE_LIST_ENTRY Entry{static_cast<UINT32>(Encoded[Index].size()),
                                        reinterpret_cast<UINT64>(Certificate)};
    // Entries follow the count byte directly and so are not aligned for their UINT64 address;
    // memcpy avoids a misaligned store.
    std::memcpy(Bytes + 1 + Index * sizeof(Entry), &Entry, sizeof(Entry));
    std::memcpy(Certificate, Encoded[Index].data(), Encoded[Index].size());
    Certificate += Encoded[Index].size();
  }
  *Data = Block;
  *DataSize = Total;
  return EFI_SUCCESS;
}

EFI_STATUS CryptoService::Pkcs7(std::span<const std::uint8_t> Blob,
                                std::span<const std::uint8_t> Trusted, VOID **Data, UINTN *DataSize,
                                UINT8 Operation, UINT32 Flags) {
  // Release comes before parsing and the pointer checks, so it needs neither a readable blob nor
  // Data.
  if (Operation == CRYPTO_PKCS7_RELEASE) {
    Cached.reset();
    CachedBlob.clear();
    return EFI_SUCCESS;
  }
  const AuthenticodeSignature *Signature = SignatureFor(Blob);
  if (Signature == nullptr) {
    return EFI_SECURITY_VIOLATION;
  }
  if (Data == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Operation) {
  case CRYPTO_PKCS7_GET_DIGEST_ALG:
    if (*Data == nullptr || !Signature->DigestAlgorithm()) {
      return EFI_UNSUPPORTED;
    }
    *static_cast<UINT8 *>(*Data) = *Signature->DigestAlgorithm();
    return EFI_SUCCESS;
  case CRYPTO_PKCS7_VERIFY_ALLOWED:
  case CRYPTO_PKCS7_VERIFY_FORBIDDEN: {
    // The entry is read before the signature is judged, so a malformed one gives
    // EFI_COMPROMISED_DATA even when the signature or digest would fail too.
    auto Entry = EntryOf(Trusted, Flags);
    if (!Entry) {
      return EFI_COMPROMISED_DATA;
    }
    if (*Data == nullptr || !Signature->SignatureValid() ||
        !Signature->ImageDigestEquals({static_cast<const std::uint8_t *>(*Data), *DataSize})) {
      return EFI_SECURITY_VIOLATION;
    }
    const CertificateChain &Chain = Signature->SignerChain();
    // For the forbidden check EFI_SUCCESS means that the entry hits the signer, so the caller must
    // read it as a refusal.
    bool Matches = Operation == CRYPTO_PKCS7_VERIFY_ALLOWED ? Chain.IsTrustedBy(*Entry)
                                                            : Chain.IsRevokedBy(*Entry);
    return Matches ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
  }
  case CRYPTO_PKCS7_VERIFY_ANCHOR_FORBIDDEN: {
    auto Revocation = EntryOf(Trusted, Flags);
    if (!Revocation) {
      return EFI_COMPROMISED_DATA;
    }
    // Here *Data holds the anchor's database entry rather than an image digest, so no digest is
    // compared. The shift moves the anchor's kind to the bits EntryOf reads. An unreadable anchor
    // only fails to match, unlike an unreadable revocation entry, which is reported.
    auto Anchor = *Data == nullptr ? std::nullopt
                                   : EntryOf({static_cast<const std::uint8_t *>(*Data), *DataSize},
                                             Flags >> CRYPTO_ANCHOR_KIND_SHIFT);
    if (!Anchor || !Signature->SignatureValid()) {
      return EFI_SECURITY_VIOLATION;
    }
    return Signature->SignerChain().IsRevokedThrough(*Anchor, *Revocation) ? EFI_SUCCESS
                                                                           : EFI_SECURITY_VIOLATION;
  }
  case CRYPTO_PKCS7_VERIFY_TIMESTAMP: {
    auto Entry = EntryOf(Trusted, Flags);
    if (!Entry) {
      return EFI_COMPROMISED_DATA;
    }
    auto Time = Signature->TrustedTimestamp(*Entry);
    if (!Time) {
      return EFI_SECURITY_VIOLATION;
    }
    *DataSize = static_cast<UINTN>(*Time);
    return EFI_SUCCESS;
  }
  // The lists, like the digest algorithm query, do not ask for SignatureValid: they tell what the
  // blob carries, not that its signature holds.
  case CRYPTO_PKCS7_SIGNER_CERTS:
    return CertificateList(Signature->SignerChain().Certificates(), Data, DataSize);
  case CRYPTO_PKCS7_OTHER_CERTS:
    return CertificateList(Signature->OtherCertificates(), Data, DataSize);
  default:
    return EFI_UNSUPPORTED;
  }
}

EFI_STATUS EFIAPI CryptoService::ReservedShim(CRYPTO_SERVICE_PROTOCOL *This) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI CryptoService::Pkcs7Shim(CRYPTO_SERVICE_PROTOCOL *This, const VOID *P7Data,
                                           UINTN P7Size, const VOID *Trusted, UINTN TrustedSize,
                                           VOID **Data, UINTN *DataSize, UINT8 Operation,
                                           UINT32 Flags) {
  // A null pointer with size zero passes, since several operations use no trusted entry and
  // release uses no blob.
  if (This == nullptr || (P7Data == nullptr && P7Size != 0) ||
      (Trusted == nullptr && TrustedSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  std::span<const std::uint8_t> Blob(static_cast<const std::uint8_t *>(P7Data), P7Size);
  std::span<const std::uint8_t> Entry(static_cast<const std::uint8_t *>(Trusted), TrustedSize);
  // This must be the pointer Protocol() returned; a copy of the protocol structure has no Owner
  // behind it.
  return reinterpret_cast<Instance *>(This)->Owner->Pkcs7(Blob, Entry, Data, DataSize, Operation,
                                                          Flags);
}

EFI_STATUS EFIAPI CryptoService::HashShim(CRYPTO_SERVICE_PROTOCOL *This,
                                          const EFI_GUID *HashAlgorithm, UINTN Count,
                                          const UINT64 *Addresses, const UINT64 *Lengths,
                                          UINT8 *Digest) {
  // A Count of zero is accepted and yields the digest of an empty message.
  if (HashAlgorithm == nullptr || Digest == nullptr ||
      (Count != 0 && (Addresses == nullptr || Lengths == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  return Hash(*HashAlgorithm, {Addresses, Count}, {Lengths, Count}, Digest);
}

} // namespace hostdxe::crypto
