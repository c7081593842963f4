// SPDX-License-Identifier: MIT
//
// Feeds arbitrary bytes to the header reader and the Authenticode region
// builder as the image in hand. The hashing stub reads every byte of every
// region, so a region outside the buffer shows up as an ASan report.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/ModuleGlobals.h"
#include "imageverify/ImageDigest.h"
#include "imageverify/ImageInfo.h"
#include "imageverify/ImageVerifyState.h"
#include "tests/support/PoolOnlyPlatform.h"

namespace {

volatile std::uint8_t Sink;

EFI_STATUS EFIAPI TouchRegions(CRYPTO_SERVICE_PROTOCOL *, const EFI_GUID *, UINTN Count,
                               const UINT64 *Addresses, const UINT64 *Lengths, UINT8 *Digest) {
  std::uint8_t Sum = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    const auto *Bytes = reinterpret_cast<const std::uint8_t *>(Addresses[Index]);
    for (UINT64 Offset = 0; Offset < Lengths[Index]; Offset++) {
      Sum = static_cast<std::uint8_t>(Sum + Bytes[Offset]);
    }
  }
  Digest[0] = Sum;
  Sink = Sum;
  return EFI_SUCCESS;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  hostdxe::testing::PoolOnlyPlatform Platform;
  InitializeModuleGlobals(Platform.ImageHandle(), Platform.SystemTable());
  CRYPTO_SERVICE_PROTOCOL Stub = {};
  Stub.HashRegions = TouchRegions;
  gImageVerifyState.CryptoService = &Stub;

  // A private copy, so that reads past the input are caught exactly.
  std::vector<std::uint8_t> Image(Data, Data + Size);
  BeginImageVerification(Image.data(), Image.size());
  IMAGE_INFO_RECORD Record = {};
  Record.Handle = Image.data();
  Record.Read = BoundedImageRead;
  ReadImageInfo(&Record);
  IMAGE_BUFFER Buffer = {Image.data(), Image.size()};
  Record = {};
  Record.Handle = &Buffer;
  Record.Read = BufferImageRead;
  ReadImageInfo(&Record);

  gVerification.PeHeaderOffset =
      Size >= 64 && Image[0] == 'M' && Image[1] == 'Z'
          ? static_cast<std::uint32_t>(Image[60] | (Image[61] << 8) | (Image[62] << 16) |
                                       (static_cast<std::uint32_t>(Image[63]) << 24))
          : 0;
  HashImage(HASH_ALGORITHM_SHA256);
  if (Platform.OutstandingAllocations() != 0 || Platform.BadFrees() != 0) {
    __builtin_trap();
  }
  gImageVerifyState.CryptoService = nullptr;
  return 0;
}
