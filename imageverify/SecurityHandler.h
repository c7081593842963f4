// SPDX-License-Identifier: MIT
//
// The shape of a security handler: what the driver's handler table calls for
// each image (with its bytes) or device path (without).
#pragma once

#include "uefi/Uefi.h"

typedef EFI_STATUS (*SECURITY_HANDLER)(IN UINT32 AuthenticationStatus,
                                       IN const EFI_DEVICE_PATH_PROTOCOL *File OPTIONAL,
                                       IN VOID *FileBuffer OPTIONAL, IN UINTN FileSize,
                                       IN BOOLEAN BootPolicy);
