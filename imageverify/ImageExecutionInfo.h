// SPDX-License-Identifier: MIT
//
// The UEFI image execution information table: a configuration table that
// records refused images (and, in audit mode, every finding). Each addition
// publishes a new copy with one more entry and frees the old one.
#pragma once

#include "uefi/ImageSecurity.h"
#include "uefi/Uefi.h"

// The signature list of one datum: header, owner GUID and data.
#define SINGLE_SIGNATURE_LIST_OVERHEAD 44

// The first configuration table of that GUID, or NULL.
VOID *GetConfigurationTable(IN const EFI_GUID *Guid);

// Appends an entry unless DevicePath is NULL, the same name and signature
// list are already recorded, or memory runs out; never reports failure.
VOID AddImageExecutionInfo(IN UINT32 Action, IN const CHAR16 *Name OPTIONAL,
                           IN const EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL,
                           IN const VOID *Signature OPTIONAL, IN UINTN SignatureSize);

// One EFI_SIGNATURE_LIST of Type holding Data with an all-zero owner, in a
// new pool buffer the caller frees. EFI_SUCCESS or EFI_OUT_OF_RESOURCES.
EFI_STATUS BuildSignatureList(IN const VOID *Data, IN UINTN DataSize, IN const EFI_GUID *Type,
                              OUT VOID **List, OUT UINTN *ListSize);

// Records each certificate of a crypto-service certificate list as its own
// X.509 signature list entry; entries not wholly inside the list are skipped.
VOID RecordCertificateList(IN const VOID *CertList, IN UINTN CertListSize, IN UINT32 Action,
                           IN const CHAR16 *Name OPTIONAL,
                           IN const EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL);
