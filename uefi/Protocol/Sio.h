// SPDX-License-Identifier: MIT
//
// EFI_SIO_PROTOCOL: a device behind the super I/O controller. The drivers
// only look for the handles that carry it, so the interface stays opaque.
#pragma once

#include "uefi/Guid.h"

#define EFI_SIO_PROTOCOL_GUID                                                                      \
  EFI_GUID_VALUE(0x215FDD18, 0xBD50, 0x4FEB, 0x89, 0x0B, 0x58, 0xCA, 0x0B, 0x47, 0x39, 0xE9)

struct EFI_SIO_PROTOCOL;
