// SPDX-License-Identifier: MIT
//
// Platform configuration (PCD) values by token number, through the PCD
// protocol located on first use.
#pragma once

#include "uefi/Uefi.h"

// The boolean value of Token; FALSE when there is no PCD protocol.
BOOLEAN PcdGetBool(IN UINTN Token);

// The 8-bit value of Token; 0 when there is no PCD protocol.
UINT8 PcdGet8(IN UINTN Token);

// Sets the boolean value of Token.
//   EFI_SUCCESS    set.
//   EFI_NOT_FOUND  there is no PCD protocol.
//   other          the protocol's status.
EFI_STATUS PcdSetBool(IN UINTN Token, IN BOOLEAN Value);
