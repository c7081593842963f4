// SPDX-License-Identifier: MIT
//
// EFI_RNG_PROTOCOL: random numbers from the platform, by algorithm. The
// first algorithm GetInfo lists is the one GetRNG uses when it is given
// none.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

#define EFI_RNG_PROTOCOL_GUID                                                                      \
  EFI_GUID_VALUE(0x3152BCA5, 0xEADE, 0x433D, 0x86, 0x2E, 0xC0, 0x1C, 0xDC, 0x29, 0x1F, 0x44)
// Output of a deterministic random bit generator (NIST SP 800-90A) with
// AES-256 in counter mode.
#define EFI_RNG_ALGORITHM_SP800_90_CTR_256_GUID                                                    \
  EFI_GUID_VALUE(0x44F0DE6E, 0x4D8C, 0x4045, 0xA8, 0xC7, 0x4D, 0xD1, 0x68, 0x85, 0x6B, 0x9E)
// The entropy source's own output, without conditioning.
#define EFI_RNG_ALGORITHM_RAW                                                                      \
  EFI_GUID_VALUE(0xE43176D7, 0xB6E8, 0x4827, 0xB7, 0x84, 0x7F, 0xFD, 0xC4, 0xB6, 0x85, 0x61)

typedef EFI_GUID EFI_RNG_ALGORITHM;

struct EFI_RNG_PROTOCOL;

// EFI_BUFFER_TOO_SMALL with the size needed when the list does not fit.
typedef EFI_STATUS(EFIAPI *EFI_RNG_GET_INFO)(IN EFI_RNG_PROTOCOL *This,
                                             IN OUT UINTN *RNGAlgorithmListSize,
                                             OUT EFI_RNG_ALGORITHM *RNGAlgorithmList);
// RNGAlgorithm NULL: the default algorithm; EFI_UNSUPPORTED for one not
// listed.
typedef EFI_STATUS(EFIAPI *EFI_RNG_GET_RNG)(IN EFI_RNG_PROTOCOL *This,
                                            IN EFI_RNG_ALGORITHM *RNGAlgorithm OPTIONAL,
                                            IN UINTN RNGValueLength, OUT UINT8 *RNGValue);

struct EFI_RNG_PROTOCOL {
  EFI_RNG_GET_INFO GetInfo;
  EFI_RNG_GET_RNG GetRNG;
};
