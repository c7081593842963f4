// SPDX-License-Identifier: MIT
//
// The BIOS Guard update image: a text header (signature, update kind, the
// configuration on the first line, then up to 50 entry lines), followed by
// BIOS Guard packages back to back (a 48-byte package header, the script,
// the data and a 524-byte certificate each). The image comes from outside:
// every read is bounded by its size.
#pragma once

#include "uefi/Uefi.h"

#define BIOS_GUARD_SIGNATURE_OFFSET    8
#define BIOS_GUARD_SIGNATURE_SIZE      8
#define BIOS_GUARD_UPDATE_KIND_OFFSET  16
#define BIOS_GUARD_HEADER_SIZE_LIMIT   0x2600000U
#define BIOS_GUARD_MAX_ENTRIES         50
#define BIOS_GUARD_MAX_PACKAGES        100
#define BIOS_GUARD_PACKAGE_HEADER_SIZE 48
#define BIOS_GUARD_SCRIPT_SIZE_OFFSET  0x1C
#define BIOS_GUARD_DATA_SIZE_OFFSET    0x20
#define BIOS_GUARD_CERTIFICATE_SIZE    524
#define BIOS_GUARD_CONFIG_TEXT_OFFSET  54
#define BIOS_GUARD_CONFIG_MAX_CHARS    1025
#define BIOS_GUARD_CONFIG_MAX_BYTES    (BIOS_GUARD_CONFIG_MAX_CHARS / 2)

struct BIOS_GUARD_ENTRY {
  CHAR8 *Name; // pool copy, terminated
  UINT8 Type;
  UINT8 Count;
  UINT8 FirstPackage;
  UINT32 DataOffset;
};

struct BIOS_GUARD_UPDATE_TABLE {
  UINT32 HeaderSize;
  UINTN EntryCount;
  BIOS_GUARD_ENTRY Entries[BIOS_GUARD_MAX_ENTRIES];
  UINTN PackageCount;
  UINT8 PackageTypes[BIOS_GUARD_MAX_PACKAGES];
};

struct BIOS_GUARD_PACKAGE {
  UINTN Offset; // of its header in the image
  UINT32 ScriptSize;
  UINT32 DataSize;
};

// Parses the header into Table (zeroed first). KindBase is subtracted from
// each entry's data offset when it is at least that base.
//   EFI_INVALID_PARAMETER  no signature, a header size or a line past the
//                          image or the header, more than 50 lines or more
//                          than 100 packages, a malformed line.
//   EFI_NOT_FOUND          a package before an entry's first lies past the image.
//   EFI_OUT_OF_RESOURCES   a name could not be copied.
// The names are freed with FreeBiosGuardTable, on success and on failure.
EFI_STATUS ParseBiosGuardHeader(IN const UINT8 *Image, IN UINTN ImageSize, IN UINT32 KindBase,
                                OUT BIOS_GUARD_UPDATE_TABLE *Table);
VOID FreeBiosGuardTable(IN OUT BIOS_GUARD_UPDATE_TABLE *Table);

// Finds package Index by walking from the header's end.
//   EFI_NOT_FOUND  the package (whole, with its certificate) lies past the
//                  image, or the walk passed 0x2600000 bytes.
EFI_STATUS FindBiosGuardPackage(IN const UINT8 *Image, IN UINTN ImageSize, IN UINT32 HeaderSize,
                                IN UINTN Index, OUT BIOS_GUARD_PACKAGE *Package);

// Reads the configuration text of the image's first line and decodes it
// into Bytes (at most BIOS_GUARD_CONFIG_MAX_BYTES); *Size receives the count.
//   EFI_INVALID_PARAMETER  a fixed text does not match.
//   EFI_ABORTED            no line end within 1025 characters, the length
//                          limit or the image.
//   other                  the hexadecimal decoder's error.
EFI_STATUS ReadBiosGuardConfiguration(IN const UINT8 *Image, IN UINTN ImageSize, OUT UINT8 *Bytes,
                                      OUT UINTN *Size);
