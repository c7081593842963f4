// SPDX-License-Identifier: MIT
//
// The platform's random number generator, as a PC's firmware publishes it
// for loaders (KASLR seeds, systemd-boot's random seed): EFI_RNG_PROTOCOL
// with the CTR-DRBG algorithm (the default) and the raw one, both served
// from the host's own generator (OpenSSL's), so every boot gets fresh
// numbers as on real hardware.
#pragma once

#include "uefi/BootServices.h"
#include "uefi/Protocol/Rng.h"
#include "uefi/Status.h"

namespace hostdxe::platform {

class RandomNumberGenerator {
public:
  // Installs the protocol on a new handle; throws std::runtime_error when
  // that fails.
  explicit RandomNumberGenerator(EFI_BOOT_SERVICES *BootServices);
  ~RandomNumberGenerator();
  RandomNumberGenerator(const RandomNumberGenerator &) = delete;
  RandomNumberGenerator &operator=(const RandomNumberGenerator &) = delete;

  EFI_RNG_PROTOCOL *Protocol() { return &Rng; }

private:
  static EFI_STATUS EFIAPI GetInfo(EFI_RNG_PROTOCOL *This, UINTN *RNGAlgorithmListSize,
                                   EFI_RNG_ALGORITHM *RNGAlgorithmList);
  static EFI_STATUS EFIAPI GetRNG(EFI_RNG_PROTOCOL *This, EFI_RNG_ALGORITHM *RNGAlgorithm,
                                  UINTN RNGValueLength, UINT8 *RNGValue);

  EFI_BOOT_SERVICES *Bs;
  EFI_HANDLE Handle = nullptr;
  EFI_RNG_PROTOCOL Rng{GetInfo, GetRNG};
};

} // namespace hostdxe::platform
