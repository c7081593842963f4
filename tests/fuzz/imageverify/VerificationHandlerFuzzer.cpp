// SPDX-License-Identifier: MIT
//
// Runs the verification handler over arbitrary image bytes, in audit mode so
// that every path records, with an empty db and a crypto stub that reads
// every byte of each signature blob it is handed. Catches reads outside the
// image in the header checks, the certificate table walk and the digests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/ModuleGlobals.h"
#include "host/devices/platform/crypto/VerifierEnvironment.h"
#include "imageverify/ImageAuthentication.h"
#include "imageverify/ImageVerifyState.h"

namespace {

volatile std::uint8_t Sink;

std::uint8_t Touch(const VOID *Data, UINTN Size) {
  const auto *Bytes = static_cast<const std::uint8_t *>(Data);
  std::uint8_t Sum = 0;
  for (UINTN Index = 0; Index < Size; Index++) {
    Sum = static_cast<std::uint8_t>(Sum + Bytes[Index]);
  }
  Sink = Sum;
  return Sum;
}

EFI_STATUS EFIAPI StubPkcs7(CRYPTO_SERVICE_PROTOCOL *, const VOID *P7, UINTN P7Size,
                            const VOID *Trusted, UINTN TrustedSize, VOID **Data, UINTN *,
                            UINT8 Operation, UINT32) {
  std::uint8_t Sum = Touch(P7, P7Size);
  Touch(Trusted, TrustedSize);
  if (Operation == 6 && Data != nullptr && *Data != nullptr) {
    *static_cast<UINT8 *>(*Data) = static_cast<UINT8>(Sum % 5);
    return EFI_SUCCESS;
  }
  return Operation == 0 ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

EFI_STATUS EFIAPI StubHash(CRYPTO_SERVICE_PROTOCOL *, const EFI_GUID *, UINTN Count,
                           const UINT64 *Addresses, const UINT64 *Lengths, UINT8 *Digest) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Digest[Index % 64] ^= Touch(reinterpret_cast<const VOID *>(Addresses[Index]), Lengths[Index]);
  }
  return EFI_SUCCESS;
}

UINT8 FixedMedia(const EFI_DEVICE_PATH_PROTOCOL *) {
  return IMAGE_ORIGIN_FIXED;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  hostdxe::crypto::VerifierEnvironment Environment;
  InitializeModuleGlobals(Environment.ImageHandle(), Environment.SystemTable());
  const EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  Environment.SetVariable(u"AuditMode", Global, {1});
  CRYPTO_SERVICE_PROTOCOL Stub = {};
  Stub.Pkcs7Operation = StubPkcs7;
  Stub.HashRegions = StubHash;
  IMAGE_VERIFY_MODULE_STATE Saved = gImageVerifyState;
  gImageVerifyState.CryptoService = &Stub;
  gImageVerifyState.GetImageOrigin = FixedMedia;

  std::vector<std::uint8_t> Image(Data, Data + Size);
  static const std::uint8_t Path[] = {0x04, 0x04, 0x08, 0x00, 'A', 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00};
  if (ImageVerificationHandler(0, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path),
                               Image.data(), Image.size(), FALSE) != EFI_SUCCESS) {
    __builtin_trap(); // audit mode allows everything
  }
  gImageVerifyState = Saved;
  return 0;
}
