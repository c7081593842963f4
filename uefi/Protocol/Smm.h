// SPDX-License-Identifier: MIT
//
// The DXE side of SMM: the communication protocol that passes a message to
// an SMM handler, the SMM base protocol that says whether code runs in SMM,
// and the ready-to-lock signal installed once SMRAM may be locked.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

#define EFI_SMM_COMMUNICATION_PROTOCOL_GUID                                                        \
  EFI_GUID_VALUE(0xC68ED8E2, 0x9DC6, 0x4CBD, 0x9D, 0x94, 0xDB, 0x65, 0xAC, 0xC5, 0xC3, 0x32)
#define EFI_SMM_BASE2_PROTOCOL_GUID                                                                \
  EFI_GUID_VALUE(0xF4CCBFB7, 0xF6E0, 0x47FD, 0x9D, 0xD4, 0x10, 0xA8, 0xF1, 0x50, 0xC1, 0x91)
// Installed with no interface.
#define EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID                                                    \
  EFI_GUID_VALUE(0x60FF8964, 0xE906, 0x41D0, 0xAF, 0xED, 0xF2, 0x41, 0xE9, 0x74, 0xE0, 0x8E)

// The communication buffer: the handler's GUID, the message length, then
// MessageLength bytes of message.
struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
  UINT8 Data[1];
};
static_assert(OFFSET_OF(EFI_SMM_COMMUNICATE_HEADER, MessageLength) == 16 &&
                  OFFSET_OF(EFI_SMM_COMMUNICATE_HEADER, Data) == 24,
              "SMM communicate header");

struct EFI_SMM_COMMUNICATION_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_SMM_COMMUNICATE2)(IN const EFI_SMM_COMMUNICATION_PROTOCOL *This,
                                                 IN OUT VOID *CommBuffer,
                                                 IN OUT UINTN *CommSize OPTIONAL);

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  EFI_SMM_COMMUNICATE2 Communicate;
};

struct EFI_SMM_BASE2_PROTOCOL;
struct EFI_SMM_SYSTEM_TABLE2;

typedef EFI_STATUS(EFIAPI *EFI_SMM_INSIDE_OUT2)(IN const EFI_SMM_BASE2_PROTOCOL *This,
                                                OUT BOOLEAN *InSmram);
typedef EFI_STATUS(EFIAPI *EFI_SMM_GET_SMST_LOCATION2)(IN const EFI_SMM_BASE2_PROTOCOL *This,
                                                       IN OUT EFI_SMM_SYSTEM_TABLE2 **Smst);

struct EFI_SMM_BASE2_PROTOCOL {
  EFI_SMM_INSIDE_OUT2 InSmm;
  EFI_SMM_GET_SMST_LOCATION2 GetSmstLocation;
};
