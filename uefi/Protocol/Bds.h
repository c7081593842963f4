// SPDX-License-Identifier: MIT
//
// EFI_BDS_ARCH_PROTOCOL: the boot device selection phase. The DXE core calls
// Entry once no driver is left to dispatch; it does not return while a boot
// option takes control.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

#define EFI_BDS_ARCH_PROTOCOL_GUID                                                                 \
  EFI_GUID_VALUE(0x665E3FF6, 0x46CC, 0x11D4, 0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D)

struct EFI_BDS_ARCH_PROTOCOL;

typedef VOID(EFIAPI *EFI_BDS_ENTRY)(IN EFI_BDS_ARCH_PROTOCOL *This);

struct EFI_BDS_ARCH_PROTOCOL {
  EFI_BDS_ENTRY Entry;
};
