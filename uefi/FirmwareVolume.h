// SPDX-License-Identifier: MIT
//
// Firmware volume and firmware file system layouts: the volume header with
// its block map, file headers, section headers, and the file and section
// type codes. A file's and a section's 24-bit size covers its header; the
// "2" headers carry a 32- or 64-bit size when the 24-bit field is 0xFFFFFF.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

// Describes how a firmware volume is laid out in flash or memory, so that a reader can overlay
// these structures on raw bytes. A reader checks the volume header, steps over its variable-length
// block map, then goes from file to file and, inside a file, from section to section by their size
// fields. The structures are byte-packed and the assertions pin their offsets, because a shift of
// one byte would misread everything after it. FfsSize24 decodes the 3-byte sizes that files and
// sections share.
typedef UINT8 EFI_FV_FILETYPE;
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
typedef UINT64 EFI_FV_ATTRIBUTES;
typedef UINT32 EFI_FVB_ATTRIBUTES_2;
typedef UINT8 EFI_SECTION_TYPE;
typedef UINT8 EFI_FFS_FILE_ATTRIBUTES;
typedef UINT8 EFI_FFS_FILE_STATE;

// File systems of a volume.
#define EFI_FIRMWARE_FILE_SYSTEM2_GUID                                                             \
  EFI_GUID_VALUE(0x8C8CE578, 0x8A3D, 0x4F1C, 0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3)
#define EFI_FIRMWARE_FILE_SYSTEM3_GUID                                                             \
  EFI_GUID_VALUE(0x5473C07A, 0x3DCB, 0x4DCA, 0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A)

#define EFI_FVH_SIGNATURE SIGNATURE_32('_', 'F', 'V', 'H')
#define EFI_FVH_REVISION  0x02

// File types.
#define EFI_FV_FILETYPE_ALL                   0x00
#define EFI_FV_FILETYPE_RAW                   0x01
#define EFI_FV_FILETYPE_FREEFORM              0x02
#define EFI_FV_FILETYPE_SECURITY_CORE         0x03
#define EFI_FV_FILETYPE_PEI_CORE              0x04
#define EFI_FV_FILETYPE_DXE_CORE              0x05
#define EFI_FV_FILETYPE_PEIM                  0x06
#define EFI_FV_FILETYPE_DRIVER                0x07
#define EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER  0x08
#define EFI_FV_FILETYPE_APPLICATION           0x09
#define EFI_FV_FILETYPE_MM                    0x0A
#define EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE 0x0B
#define EFI_FV_FILETYPE_COMBINED_MM_DXE       0x0C
#define EFI_FV_FILETYPE_MM_CORE               0x0D
#define EFI_FV_FILETYPE_MM_STANDALONE         0x0E
#define EFI_FV_FILETYPE_MM_CORE_STANDALONE    0x0F
#define EFI_FV_FILETYPE_OEM_MIN               0xC0
#define EFI_FV_FILETYPE_OEM_MAX               0xDF
#define EFI_FV_FILETYPE_DEBUG_MIN             0xE0
#define EFI_FV_FILETYPE_DEBUG_MAX             0xEF
// Shares 0xF0 with EFI_FV_FILETYPE_FFS_MIN, so the two can't both be case labels in one switch.
#define EFI_FV_FILETYPE_FFS_PAD               0xF0
#define EFI_FV_FILETYPE_FFS_MIN               0xF0
#define EFI_FV_FILETYPE_FFS_MAX               0xFF

// Section types.
#define EFI_SECTION_ALL                   0x00
// Types 0x01 to 0x03 encapsulate other sections, so a search has to descend into them; the types
// from 0x10 up are leaves holding data.
#define EFI_SECTION_COMPRESSION           0x01
#define EFI_SECTION_GUID_DEFINED          0x02
#define EFI_SECTION_DISPOSABLE            0x03
#define EFI_SECTION_PE32                  0x10
#define EFI_SECTION_PIC                   0x11
#define EFI_SECTION_TE                    0x12
#define EFI_SECTION_DXE_DEPEX             0x13
#define EFI_SECTION_VERSION               0x14
#define EFI_SECTION_USER_INTERFACE        0x15
#define EFI_SECTION_COMPATIBILITY16       0x16
#define EFI_SECTION_FIRMWARE_VOLUME_IMAGE 0x17
#define EFI_SECTION_FREEFORM_SUBTYPE_GUID 0x18
#define EFI_SECTION_RAW                   0x19
// The codes aren't contiguous: 0x1A is skipped, so the list can't be used as a dense table index.
#define EFI_SECTION_PEI_DEPEX             0x1B
#define EFI_SECTION_MM_DEPEX              0x1C

// File attributes and states.
#define FFS_ATTRIB_LARGE_FILE        0x01
#define FFS_ATTRIB_DATA_ALIGNMENT_2  0x02
#define FFS_ATTRIB_FIXED             0x04
// A three-bit field, not a flag: (Attributes & 0x38) >> 3 gives an alignment code from 0 to 7.
// FFS_ATTRIB_DATA_ALIGNMENT_2 selects a second range of alignments for the same codes.
#define FFS_ATTRIB_DATA_ALIGNMENT    0x38
#define FFS_ATTRIB_CHECKSUM          0x40
// The state bits are set one after another as a file is written and later retired, so the highest
// one set gives the current state. On flash that erases to ones they are stored inverted, and the
// reader must flip State before testing it.
#define EFI_FILE_HEADER_CONSTRUCTION 0x01
#define EFI_FILE_HEADER_VALID        0x02
#define EFI_FILE_DATA_VALID          0x04
#define EFI_FILE_MARKED_FOR_UPDATE   0x08
#define EFI_FILE_DELETED             0x10
#define EFI_FILE_HEADER_INVALID      0x20
// Stored as the file checksum when FFS_ATTRIB_CHECKSUM is clear, in which case the file's data
// isn't summed.
#define FFS_FIXED_CHECKSUM           0xAA

#pragma pack(push, 1)

// One run of NumBlocks equal blocks of Length bytes. A volume with 16 blocks of 0x1000 bytes has
// the entry {16, 0x1000}, which covers 0x10000 bytes.
struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};

// The block map ends with a {0, 0} entry.
struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  EFI_FVB_ATTRIBUTES_2 Attributes;
  // Covers the whole block map, so use it rather than sizeof to find the end of the header. One
  // run plus the terminator gives 56 + 2 * 8 = 72, while sizeof counts a single entry and gives
  // 64.
  UINT16 HeaderLength;
  // Chosen so that all 16-bit words of the header, over HeaderLength bytes, add up to zero modulo
  // 0x10000.
  UINT16 Checksum;
  // Byte offset from the start of the volume to the extension header; zero means there is none.
  UINT16 ExtHeaderOffset;
  UINT8 Reserved[1];
  UINT8 Revision;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
};

struct EFI_FIRMWARE_VOLUME_EXT_HEADER {
  EFI_GUID FvName;
  // Includes any extension entries that follow, so it can exceed the 20 bytes of this structure.
  UINT32 ExtHeaderSize;
};

// Two one-byte checksums that can also be accessed as one 16-bit value. The header sum is taken
// with File and the file's State counted as zero, because State changes after the header is
// written.
union EFI_FFS_INTEGRITY_CHECK {
  struct {
    UINT8 Header;
    UINT8 File;
  } Checksum;
  UINT16 Checksum16;
};

struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  UINT8 Size[3];
  EFI_FFS_FILE_STATE State;
};

// The first 24 bytes match EFI_FFS_FILE_HEADER, so a reader can start with the short form and
// switch once it knows the file is large. The contents then begin at offset 32 instead of 24.
struct EFI_FFS_FILE_HEADER2 {
  EFI_GUID Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  UINT8 Size[3]; // 0xFFFFFF: the size is ExtendedSize
  EFI_FFS_FILE_STATE State;
  UINT64 ExtendedSize;
};

struct EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
};

struct EFI_COMMON_SECTION_HEADER2 {
  UINT8 Size[3]; // 0xFFFFFF: the size is ExtendedSize
  EFI_SECTION_TYPE Type;
  UINT32 ExtendedSize;
};

// A freeform file's section whose data starts with a subtype GUID.
struct EFI_FREEFORM_SUBTYPE_GUID_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  EFI_GUID SubTypeGuid;
};

// Fits only a section with the 4-byte common header. After the 8-byte form the GUID starts at
// offset 8, not 4, and the later fields move with it.
struct EFI_GUID_DEFINED_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  EFI_GUID SectionDefinitionGuid;
  // Counted from the start of the section. Data specific to the GUID may sit between this
  // structure and the payload, so locate the payload by DataOffset, not by adding 24.
  UINT16 DataOffset;
  UINT16 Attributes;
};

#pragma pack(pop)

static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64 &&
                  OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid) == 16 &&
                  OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32 &&
                  OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40 &&
                  OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48 &&
                  OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 52 &&
                  OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, Revision) == 55 &&
                  OFFSET_OF(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 56,
              "firmware volume header");
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20, "volume extension header");
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24 && OFFSET_OF(EFI_FFS_FILE_HEADER, Type) == 18 &&
                  OFFSET_OF(EFI_FFS_FILE_HEADER, Size) == 20 &&
                  OFFSET_OF(EFI_FFS_FILE_HEADER, State) == 23,
              "FFS file header");
static_assert(sizeof(EFI_FFS_FILE_HEADER2) == 32, "FFS large file header");
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4 && sizeof(EFI_COMMON_SECTION_HEADER2) == 8,
              "section headers");
static_assert(sizeof(EFI_FREEFORM_SUBTYPE_GUID_SECTION) == 20, "freeform subtype section");
static_assert(sizeof(EFI_GUID_DEFINED_SECTION) == 24, "GUID-defined section");

// The 24-bit little-endian size field of a file or section header.
inline constexpr UINT32 FfsSize24(const UINT8 Size[3]) {
  return (UINT32)Size[0] | ((UINT32)Size[1] << 8) | ((UINT32)Size[2] << 16);
}
