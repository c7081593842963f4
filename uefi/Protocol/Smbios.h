// SPDX-License-Identifier: MIT
//
// EFI_SMBIOS_PROTOCOL: add, find and edit SMBIOS records. Each record is a
// formatted area of Length bytes followed by its string set (zero-terminated
// strings, the set ended by an extra zero byte).
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

#define EFI_SMBIOS_PROTOCOL_GUID                                                                   \
  EFI_GUID_VALUE(0x03583FF6, 0xCB36, 0x4940, 0x94, 0x7E, 0xB9, 0xB3, 0x9F, 0x4A, 0xFA, 0xF7)

typedef UINT16 EFI_SMBIOS_HANDLE;
typedef UINT8 EFI_SMBIOS_TYPE;
typedef UINT8 SMBIOS_TABLE_STRING;

// Start GetNext from here (and let Add choose a handle).
#define SMBIOS_HANDLE_PI_RESERVED 0xFFFE

#define SMBIOS_TYPE_BIOS_INFORMATION   0
#define SMBIOS_TYPE_SYSTEM_INFORMATION 1

#pragma pack(push, 1)
struct EFI_SMBIOS_TABLE_HEADER {
  EFI_SMBIOS_TYPE Type;
  UINT8 Length;
  EFI_SMBIOS_HANDLE Handle;
};

// The formatted area of a type 0 record, up to the fields every version has.
struct SMBIOS_TABLE_TYPE0 {
  EFI_SMBIOS_TABLE_HEADER Hdr;
  SMBIOS_TABLE_STRING Vendor;
  SMBIOS_TABLE_STRING BiosVersion; // string number 2
  UINT16 BiosSegment;
  SMBIOS_TABLE_STRING BiosReleaseDate;
  UINT8 BiosSize;
  UINT64 BiosCharacteristics;
};
#pragma pack(pop)
static_assert(sizeof(EFI_SMBIOS_TABLE_HEADER) == 4, "SMBIOS record header");
static_assert(OFFSET_OF(SMBIOS_TABLE_TYPE0, BiosVersion) == 5 && sizeof(SMBIOS_TABLE_TYPE0) == 18,
              "SMBIOS type 0 record");

struct EFI_SMBIOS_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_ADD)(IN const EFI_SMBIOS_PROTOCOL *This,
                                           IN EFI_HANDLE ProducerHandle OPTIONAL,
                                           IN OUT EFI_SMBIOS_HANDLE *SmbiosHandle,
                                           IN EFI_SMBIOS_TABLE_HEADER *Record);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_UPDATE_STRING)(IN const EFI_SMBIOS_PROTOCOL *This,
                                                     IN EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                     IN UINTN *StringNumber, IN CHAR8 *String);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_REMOVE)(IN const EFI_SMBIOS_PROTOCOL *This,
                                              IN EFI_SMBIOS_HANDLE SmbiosHandle);
// Returns EFI_NOT_FOUND after the last record (of Type, when given).
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_GET_NEXT)(IN const EFI_SMBIOS_PROTOCOL *This,
                                                IN OUT EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                IN EFI_SMBIOS_TYPE *Type OPTIONAL,
                                                OUT EFI_SMBIOS_TABLE_HEADER **Record,
                                                OUT EFI_HANDLE *ProducerHandle OPTIONAL);

struct EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD Add;
  EFI_SMBIOS_UPDATE_STRING UpdateString;
  EFI_SMBIOS_REMOVE Remove;
  EFI_SMBIOS_GET_NEXT GetNext;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
