// SPDX-License-Identifier: MIT
//
// The shell protocols (the current one and the earlier shell environment),
// watched only for their installation: a shell has started.
#pragma once

#include "uefi/Guid.h"

#define EFI_SHELL_PROTOCOL_GUID                                                                    \
  EFI_GUID_VALUE(0x6302D008, 0x7F9B, 0x4F30, 0x87, 0xAC, 0x60, 0xC9, 0xFE, 0xF5, 0xDA, 0x4E)
#define SHELL_ENVIRONMENT_PROTOCOL_GUID                                                            \
  EFI_GUID_VALUE(0x47C7B223, 0xC42A, 0x11D2, 0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B)
