// SPDX-License-Identifier: MIT
//
// EFI_TCG_PROTOCOL: the TPM 1.2 service. The drivers only test whether it is
// installed; its members are not called, so the interface stays opaque.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

#define EFI_TCG_PROTOCOL_GUID                                                                      \
  EFI_GUID_VALUE(0xF541796D, 0xA62E, 0x4954, 0xA7, 0x75, 0x95, 0x84, 0xF6, 0x1B, 0x9C, 0xDD)
#define EFI_TCG2_PROTOCOL_GUID                                                                     \
  EFI_GUID_VALUE(0x607F766C, 0x7455, 0x42BE, 0x93, 0x0B, 0xE4, 0xD7, 0x6D, 0xB2, 0x72, 0x0F)

struct EFI_TCG_PROTOCOL;
