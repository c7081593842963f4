// SPDX-License-Identifier: MIT
//
// The Security and Security2 protocol entries the DXE core calls, routed
// into the security handler table.
#pragma once

#include "uefi/Protocol/Security.h"
#include "uefi/Uefi.h"

extern EFI_SECURITY_ARCH_PROTOCOL gSecurityProtocol;
extern EFI_SECURITY2_ARCH_PROTOCOL gSecurity2Protocol;

// With bytes: the deferral check (for an image not of firmware origin), then
// every image handler; with a path alone: the connection handlers.
//   EFI_SUCCESS            the image or device may be used.
//   EFI_INVALID_PARAMETER  File and FileBuffer are both NULL.
//   EFI_ACCESS_DENIED      deferred until end-of-DXE, or refused.
//   other                  the refusing handler's status
//                          (EFI_SECURITY_VIOLATION for a blocked device).
EFI_STATUS EFIAPI FileAuthentication(IN const EFI_SECURITY2_ARCH_PROTOCOL *This,
                                     IN const EFI_DEVICE_PATH_PROTOCOL *File OPTIONAL,
                                     IN VOID *FileBuffer OPTIONAL, IN UINTN FileSize,
                                     IN BOOLEAN BootPolicy);

// No handler of this driver judges authentication states.
//   EFI_SUCCESS            any non-NULL path.
//   EFI_INVALID_PARAMETER  File is NULL.
EFI_STATUS EFIAPI FileAuthenticationState(IN const EFI_SECURITY_ARCH_PROTOCOL *This,
                                          IN UINT32 AuthenticationStatus,
                                          IN const EFI_DEVICE_PATH_PROTOCOL *File);
