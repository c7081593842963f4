// SPDX-License-Identifier: MIT
#include "host/devices/platform/rng/RandomNumberGenerator.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include <openssl/rand.h>

namespace hostdxe::platform {

namespace {

// Serves EFI_RNG_PROTOCOL from OpenSSL's generator for as long as the object lives. The
// constructor installs the interface and the destructor removes it, while the two static members
// answer callers without touching the object's state. GetInfo reports the Algorithms table and
// GetRNG accepts just what that table holds, so the two stay in step.
constexpr EFI_GUID RngGuid = EFI_RNG_PROTOCOL_GUID;
constexpr EFI_RNG_ALGORITHM Algorithms[] = {EFI_RNG_ALGORITHM_SP800_90_CTR_256_GUID,
                                            EFI_RNG_ALGORITHM_RAW};

bool Offered(const EFI_RNG_ALGORITHM &Algorithm) {
  return std::find(std::begin(Algorithms), std::end(Algorithms), Algorithm) != std::end(Algorithms);
}

} // namespace

RandomNumberGenerator::RandomNumberGenerator(EFI_BOOT_SERVICES *BootServices) : Bs(BootServices) {
  // Handle is still null here, which makes the boot service create a new handle and store it for
  // the destructor. The interface installed is the member Rng itself, so the object must stay at
  // its address.
  if (EFI_ERROR(Bs->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&RngGuid),
                                             EFI_NATIVE_INTERFACE, &Rng))) {
    throw std::runtime_error("random number generator: the protocol could not be installed");
  }
}

RandomNumberGenerator::~RandomNumberGenerator() {
  Bs->UninstallProtocolInterface(Handle, const_cast<EFI_GUID *>(&RngGuid), &Rng);
}

EFI_STATUS EFIAPI RandomNumberGenerator::GetInfo(EFI_RNG_PROTOCOL *This,
                                                 UINTN *RNGAlgorithmListSize,
                                                 EFI_RNG_ALGORITHM *RNGAlgorithmList) {
  if (This == nullptr || RNGAlgorithmListSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Needed = sizeof(Algorithms);
  // The size is checked before the list pointer, so a caller can pass size 0 and a null list to
  // learn the size: two 16-byte GUIDs, 32 bytes.
  if (*RNGAlgorithmListSize < Needed) {
    *RNGAlgorithmListSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (RNGAlgorithmList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(RNGAlgorithmList, Algorithms, Needed);
  *RNGAlgorithmListSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RandomNumberGenerator::GetRNG(EFI_RNG_PROTOCOL *This,
                                                EFI_RNG_ALGORITHM *RNGAlgorithm,
                                                UINTN RNGValueLength, UINT8 *RNGValue) {
  if (This == nullptr || RNGValueLength == 0 || RNGValue == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A null algorithm asks for the default. The choice is only validated: the bytes come from
  // RAND_bytes either way.
  if (RNGAlgorithm != nullptr && !Offered(*RNGAlgorithm)) {
    return EFI_UNSUPPORTED;
  }
  // OpenSSL takes an int length: a long request is served in pieces.
  for (UINTN Done = 0; Done < RNGValueLength;) {
    // A request of 3221225472 bytes (3 GiB) is served as 2147483647 and then 1073741825.
    const int Piece = static_cast<int>(std::min<UINTN>(RNGValueLength - Done, INT_MAX));
    if (RAND_bytes(RNGValue + Done, Piece) != 1) {
      // Pieces already written stay in the caller's buffer on failure.
      return EFI_DEVICE_ERROR;
    }
    Done += static_cast<UINTN>(Piece);
  }
  return EFI_SUCCESS;
}

} // namespace hostdxe::platform
