// SPDX-License-Identifier: MIT
//
// The PI Security and Security2 architectural protocols, which the DXE core
// consults before it starts an image: Security with the file's
// authentication status, Security2 with the file's bytes.
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePathNode.h"
#include "uefi/Guid.h"

#define EFI_SECURITY_ARCH_PROTOCOL_GUID                                                            \
  EFI_GUID_VALUE(0xA46423E3, 0x4617, 0x49F1, 0xB9, 0xFF, 0xD1, 0xBF, 0xA9, 0x11, 0x58, 0x39)
#define EFI_SECURITY2_ARCH_PROTOCOL_GUID                                                           \
  EFI_GUID_VALUE(0x94AB2F58, 0x1438, 0x4EF1, 0x91, 0x52, 0x18, 0x94, 0x1A, 0x3A, 0x0E, 0x68)

// Authentication status bits of a file read from a firmware volume.
#define EFI_AUTH_STATUS_PLATFORM_OVERRIDE 0x01U
#define EFI_AUTH_STATUS_IMAGE_SIGNED      0x02U
#define EFI_AUTH_STATUS_NOT_TESTED        0x04U
#define EFI_AUTH_STATUS_TEST_FAILED       0x08U
#define EFI_AUTH_STATUS_ALL               0x0FU

struct EFI_SECURITY_ARCH_PROTOCOL;
struct EFI_SECURITY2_ARCH_PROTOCOL;

// Returns EFI_SUCCESS to let the file run, EFI_SECURITY_VIOLATION to defer or
// refuse it for now, EFI_ACCESS_DENIED to refuse it for good.
typedef EFI_STATUS(EFIAPI *EFI_SECURITY_FILE_AUTHENTICATION_STATE)(
    IN const EFI_SECURITY_ARCH_PROTOCOL *This, IN UINT32 AuthenticationStatus,
    IN const EFI_DEVICE_PATH_PROTOCOL *File);

struct EFI_SECURITY_ARCH_PROTOCOL {
  EFI_SECURITY_FILE_AUTHENTICATION_STATE FileAuthenticationState;
};

// FileBuffer NULL (and FileSize 0) asks about a connection to DevicePath
// rather than an image.
typedef EFI_STATUS(EFIAPI *EFI_SECURITY2_FILE_AUTHENTICATION)(
    IN const EFI_SECURITY2_ARCH_PROTOCOL *This,
    IN const EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL, IN VOID *FileBuffer OPTIONAL,
    IN UINTN FileSize, IN BOOLEAN BootPolicy);

struct EFI_SECURITY2_ARCH_PROTOCOL {
  EFI_SECURITY2_FILE_AUTHENTICATION FileAuthentication;
};
