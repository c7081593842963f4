// SPDX-License-Identifier: MIT
//
// The GUIDs the verifier compares signature lists, certificates and tables
// against. They are constants, so every driver image carries its own copy.
#pragma once

#include "uefi/Guid.h"
#include "uefi/ImageSecurity.h"

// Vendor of db, dbx and dbt, and name of the image execution information table.
inline constexpr EFI_GUID gImageSecurityDatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;

// Signature list types.
inline constexpr EFI_GUID gCertSha1Guid = EFI_CERT_SHA1_GUID;
inline constexpr EFI_GUID gCertSha256Guid = EFI_CERT_SHA256_GUID;
inline constexpr EFI_GUID gCertSha384Guid = EFI_CERT_SHA384_GUID;
inline constexpr EFI_GUID gCertSha512Guid = EFI_CERT_SHA512_GUID;
inline constexpr EFI_GUID gCertX509Guid = EFI_CERT_X509_GUID;
inline constexpr EFI_GUID gCertX509Sha256Guid = EFI_CERT_X509_SHA256_GUID;
inline constexpr EFI_GUID gCertX509Sha384Guid = EFI_CERT_X509_SHA384_GUID;
inline constexpr EFI_GUID gCertX509Sha512Guid = EFI_CERT_X509_SHA512_GUID;

// The CertType of a WIN_CERTIFICATE_UEFI_GUID that carries a PKCS#7 blob.
inline constexpr EFI_GUID gCertTypePkcs7Guid = EFI_CERT_TYPE_PKCS7_GUID;

// Hash algorithms named to the crypto service.
inline constexpr EFI_GUID gHashAlgorithmSha1Guid = EFI_HASH_ALGORITHM_SHA1_GUID;
inline constexpr EFI_GUID gHashAlgorithmSha256Guid = EFI_HASH_ALGORITHM_SHA256_GUID;
inline constexpr EFI_GUID gHashAlgorithmSha384Guid = EFI_HASH_ALGORITHM_SHA384_GUID;
inline constexpr EFI_GUID gHashAlgorithmSha512Guid = EFI_HASH_ALGORITHM_SHA512_GUID;

// The table that names the db entry which verified the last accepted image.
inline constexpr EFI_GUID gVerifyingAuthorityTableGuid =
    EFI_GUID_VALUE(0x6683D10C, 0xCF6E, 0x4914, 0xB5, 0xB4, 0xAB, 0x8E, 0xD7, 0x37, 0x0E, 0xD7);
