// SPDX-License-Identifier: MIT
//
// Secure Boot data: signature lists (the db, dbx and dbt variables), the
// certificate types they hold, the WIN_CERTIFICATE header of an image's
// certificate table, and the image execution information table.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Time.h"

// Vendor of db, dbx and dbt; also the GUID of the image execution
// information configuration table.
#define EFI_IMAGE_SECURITY_DATABASE_GUID                                                           \
  EFI_GUID_VALUE(0xD719B2CB, 0x3D3A, 0x4596, 0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F)

#define EFI_IMAGE_SECURITY_DATABASE  u"db"
#define EFI_IMAGE_SECURITY_DATABASE1 u"dbx"
#define EFI_IMAGE_SECURITY_DATABASE2 u"dbt"

// Names of the global Secure Boot variables (vendor EFI_GLOBAL_VARIABLE).
#define EFI_SECURE_BOOT_MODE_NAME u"SecureBoot"
#define EFI_SETUP_MODE_NAME       u"SetupMode"
#define EFI_AUDIT_MODE_NAME       u"AuditMode"
#define EFI_DEPLOYED_MODE_NAME    u"DeployedMode"
#define EFI_PLATFORM_KEY_NAME     u"PK"
#define EFI_KEY_EXCHANGE_KEY_NAME u"KEK"

//
// Signature types held in signature lists.
//
#define EFI_CERT_SHA1_GUID                                                                         \
  EFI_GUID_VALUE(0x826CA512, 0xCF10, 0x4AC9, 0xB1, 0x87, 0xBE, 0x01, 0x49, 0x66, 0x31, 0xBD)
#define EFI_CERT_SHA224_GUID                                                                       \
  EFI_GUID_VALUE(0x0B6E5233, 0xA65C, 0x44C9, 0x94, 0x07, 0xD9, 0xAB, 0x83, 0xBF, 0xC8, 0xBD)
#define EFI_CERT_SHA256_GUID                                                                       \
  EFI_GUID_VALUE(0xC1C41626, 0x504C, 0x4092, 0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28)
#define EFI_CERT_SHA384_GUID                                                                       \
  EFI_GUID_VALUE(0xFF3E5307, 0x9FD0, 0x48C9, 0x85, 0xF1, 0x8A, 0xD5, 0x6C, 0x70, 0x1E, 0x01)
#define EFI_CERT_SHA512_GUID                                                                       \
  EFI_GUID_VALUE(0x093E0FAE, 0xA6C4, 0x4F50, 0x9F, 0x1B, 0xD4, 0x1E, 0x2B, 0x89, 0xC1, 0x9A)
#define EFI_CERT_RSA2048_GUID                                                                      \
  EFI_GUID_VALUE(0x3C5766E8, 0x269C, 0x4E34, 0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6)
#define EFI_CERT_RSA2048_SHA256_GUID                                                               \
  EFI_GUID_VALUE(0xE2B36190, 0x879B, 0x4A3D, 0xAD, 0x8D, 0xF2, 0xE7, 0xBB, 0xA3, 0x27, 0x84)
#define EFI_CERT_RSA2048_SHA1_GUID                                                                 \
  EFI_GUID_VALUE(0x67F8444F, 0x8743, 0x48F1, 0xA3, 0x28, 0x1E, 0xAA, 0xB8, 0x73, 0x60, 0x80)
#define EFI_CERT_X509_GUID                                                                         \
  EFI_GUID_VALUE(0xA5C059A1, 0x94E4, 0x4AA7, 0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72)
#define EFI_CERT_X509_SHA256_GUID                                                                  \
  EFI_GUID_VALUE(0x3BD2A492, 0x96C0, 0x4079, 0xB4, 0x20, 0xFC, 0xF9, 0x8E, 0xF1, 0x03, 0xED)
#define EFI_CERT_X509_SHA384_GUID                                                                  \
  EFI_GUID_VALUE(0x7076876E, 0x80C2, 0x4EE6, 0xAA, 0xD2, 0x28, 0xB3, 0x49, 0xA6, 0x86, 0x5B)
#define EFI_CERT_X509_SHA512_GUID                                                                  \
  EFI_GUID_VALUE(0x446DBF63, 0x2502, 0x4CDA, 0xBC, 0xFA, 0x24, 0x65, 0xD2, 0xB0, 0xFE, 0x9D)

// The CertType of a WIN_CERTIFICATE_UEFI_GUID whose data is a PKCS#7
// SignedData (the Authenticode signature of an image, or the signature of a
// time-based authenticated variable).
#define EFI_CERT_TYPE_PKCS7_GUID                                                                   \
  EFI_GUID_VALUE(0x4AAFD29D, 0x68DF, 0x49EE, 0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7)
#define EFI_CERT_TYPE_RSA2048_SHA256_GUID                                                          \
  EFI_GUID_VALUE(0xA7717414, 0xC616, 0x4977, 0x94, 0x20, 0x84, 0x47, 0x12, 0xA7, 0x35, 0xBF)

//
// Hash algorithms, as named to a hashing service.
//
#define EFI_HASH_ALGORITHM_SHA1_GUID                                                               \
  EFI_GUID_VALUE(0x2AE9D80F, 0x3FB2, 0x4095, 0xB7, 0xB1, 0xE9, 0x31, 0x57, 0xB9, 0x46, 0xB6)
#define EFI_HASH_ALGORITHM_SHA224_GUID                                                             \
  EFI_GUID_VALUE(0x8DF01A06, 0x9BD5, 0x4BF7, 0xB0, 0x21, 0xDB, 0x4F, 0xD9, 0xCC, 0xF4, 0x5B)
#define EFI_HASH_ALGORITHM_SHA256_GUID                                                             \
  EFI_GUID_VALUE(0x51AA59DE, 0xFDF2, 0x4EA3, 0xBC, 0x63, 0x87, 0x5F, 0xB7, 0x84, 0x2E, 0xE9)
#define EFI_HASH_ALGORITHM_SHA384_GUID                                                             \
  EFI_GUID_VALUE(0xEFA96432, 0xDE33, 0x4DD2, 0xAE, 0xE6, 0x32, 0x8C, 0x33, 0xDF, 0x77, 0x7A)
#define EFI_HASH_ALGORITHM_SHA512_GUID                                                             \
  EFI_GUID_VALUE(0xCAA4381E, 0x750C, 0x4770, 0xB8, 0x70, 0x7A, 0x23, 0xB4, 0xE4, 0x21, 0x30)

#define SHA1_DIGEST_SIZE   20
#define SHA256_DIGEST_SIZE 32
#define SHA384_DIGEST_SIZE 48
#define SHA512_DIGEST_SIZE 64

#pragma pack(push, 1)

// One signature: its owner, then SignatureSize - 16 bytes of data.
struct EFI_SIGNATURE_DATA {
  EFI_GUID SignatureOwner;
  // UINT8 SignatureData[];
};

// A list of signatures of one type. SignatureHeaderSize bytes of header
// follow the list header, then (SignatureListSize - 28 - SignatureHeaderSize)
// / SignatureSize EFI_SIGNATURE_DATA entries of SignatureSize bytes each.
struct EFI_SIGNATURE_LIST {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;
  UINT32 SignatureHeaderSize;
  UINT32 SignatureSize;
  // UINT8 SignatureHeader[SignatureHeaderSize];
  // EFI_SIGNATURE_DATA Signatures[];
};

// The hash of a certificate's to-be-signed part and the time from which
// signatures made with it are revoked (dbx entries of the X509_SHA* types).
struct EFI_CERT_X509_SHA256 {
  UINT8 ToBeSignedHash[SHA256_DIGEST_SIZE];
  EFI_TIME TimeOfRevocation;
};
struct EFI_CERT_X509_SHA384 {
  UINT8 ToBeSignedHash[SHA384_DIGEST_SIZE];
  EFI_TIME TimeOfRevocation;
};
struct EFI_CERT_X509_SHA512 {
  UINT8 ToBeSignedHash[SHA512_DIGEST_SIZE];
  EFI_TIME TimeOfRevocation;
};

#pragma pack(pop)

static_assert(sizeof(EFI_SIGNATURE_DATA) == 16, "signature data header");
static_assert(sizeof(EFI_SIGNATURE_LIST) == 28 &&
                  OFFSET_OF(EFI_SIGNATURE_LIST, SignatureListSize) == 16 &&
                  OFFSET_OF(EFI_SIGNATURE_LIST, SignatureHeaderSize) == 20 &&
                  OFFSET_OF(EFI_SIGNATURE_LIST, SignatureSize) == 24,
              "signature list header");
static_assert(sizeof(EFI_CERT_X509_SHA256) == 48 && sizeof(EFI_CERT_X509_SHA384) == 64 &&
                  sizeof(EFI_CERT_X509_SHA512) == 80,
              "certificate hash entries");

//
// WIN_CERTIFICATE: each entry of an image's certificate table (and the
// AuthInfo of an authenticated variable). Entries are 8-byte aligned in the
// table; dwLength covers the header and the certificate data.
//
#define WIN_CERT_REVISION_1_0 0x0100
#define WIN_CERT_REVISION_2_0 0x0200

#define WIN_CERT_TYPE_PKCS_SIGNED_DATA 0x0002
#define WIN_CERT_TYPE_EFI_PKCS115      0x0EF0
#define WIN_CERT_TYPE_EFI_GUID         0x0EF1

struct WIN_CERTIFICATE {
  UINT32 dwLength;
  UINT16 wRevision;
  UINT16 wCertificateType;
  // UINT8 bCertificate[];
};

struct WIN_CERTIFICATE_UEFI_GUID {
  WIN_CERTIFICATE Hdr;
  EFI_GUID CertType;
  // UINT8 CertData[];
};

struct WIN_CERTIFICATE_EFI_PKCS1_15 {
  WIN_CERTIFICATE Hdr;
  EFI_GUID HashAlgorithm;
  // UINT8 Signature[];
};

static_assert(sizeof(WIN_CERTIFICATE) == 8 && OFFSET_OF(WIN_CERTIFICATE, wCertificateType) == 6,
              "WIN_CERTIFICATE");
static_assert(sizeof(WIN_CERTIFICATE_UEFI_GUID) == 24 &&
                  OFFSET_OF(WIN_CERTIFICATE_UEFI_GUID, CertType) == 8,
              "WIN_CERTIFICATE_UEFI_GUID");
static_assert(sizeof(WIN_CERTIFICATE_EFI_PKCS1_15) == 24, "WIN_CERTIFICATE_EFI_PKCS1_15");

//
// Image execution information table (configuration table under
// EFI_IMAGE_SECURITY_DATABASE_GUID): NumberOfImages, then that many entries
// packed one after another, each InfoSize bytes long.
//
typedef UINT32 EFI_IMAGE_EXECUTION_ACTION;

#define EFI_IMAGE_EXECUTION_AUTHENTICATION     0x00000007U
#define EFI_IMAGE_EXECUTION_AUTH_UNTESTED      0x00000000U
#define EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED    0x00000001U
#define EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED    0x00000002U
#define EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND 0x00000003U
#define EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND     0x00000004U
#define EFI_IMAGE_EXECUTION_POLICY_FAILED      0x00000005U
#define EFI_IMAGE_EXECUTION_INITIALIZED        0x00000008U

#pragma pack(push, 1)

// Followed by the zero-terminated UCS-2 name, the image's device path and,
// optionally, an EFI_SIGNATURE_LIST.
struct EFI_IMAGE_EXECUTION_INFO {
  EFI_IMAGE_EXECUTION_ACTION Action;
  UINT32 InfoSize;
  // CHAR16 Name[];
  // EFI_DEVICE_PATH_PROTOCOL DevicePath;
  // EFI_SIGNATURE_LIST Signature;
};

struct EFI_IMAGE_EXECUTION_INFO_TABLE {
  UINTN NumberOfImages;
  // EFI_IMAGE_EXECUTION_INFO InformationInfo[];
};

#pragma pack(pop)

static_assert(sizeof(EFI_IMAGE_EXECUTION_INFO) == 8 &&
                  OFFSET_OF(EFI_IMAGE_EXECUTION_INFO, InfoSize) == 4,
              "image execution information entry");
static_assert(sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE) == 8, "image execution information table");
