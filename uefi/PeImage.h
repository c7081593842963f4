// SPDX-License-Identifier: MIT
//
// PE/COFF and TE image headers as a firmware image loader and the Authenticode
// digest read them. All offsets are file offsets relative to the structure's
// start; the NT headers sit at the DOS header's e_lfanew.
#pragma once

#include "uefi/Base.h"

// These headers are laid over raw image bytes, so a reader goes from one to the next by checking
// values in order. For a PE file the DOS signature comes first, then e_lfanew, the NT signature,
// and the optional header's Magic, which selects the 32-bit or 64-bit layout. The section table
// follows and maps file ranges to memory ranges. A TE image starts with its own signature and goes
// from its single header to the section table. The assertions at the end pin the offsets this walk
// depends on.
#define EFI_IMAGE_DOS_SIGNATURE       SIGNATURE_16('M', 'Z')
#define EFI_IMAGE_NT_SIGNATURE        SIGNATURE_32('P', 'E', 0, 0)
#define EFI_TE_IMAGE_HEADER_SIGNATURE SIGNATURE_16('V', 'Z')

// Machine types.
#define IMAGE_FILE_MACHINE_I386           0x014C
#define IMAGE_FILE_MACHINE_EBC            0x0EBC
#define IMAGE_FILE_MACHINE_X64            0x8664
#define IMAGE_FILE_MACHINE_ARMTHUMB_MIXED 0x01C2
#define IMAGE_FILE_MACHINE_ARM64          0xAA64
#define IMAGE_FILE_MACHINE_RISCV32        0x5032
#define IMAGE_FILE_MACHINE_RISCV64        0x5064
#define IMAGE_FILE_MACHINE_RISCV128       0x5128
#define IMAGE_FILE_MACHINE_LOONGARCH64    0x6264

// File header characteristics.
#define EFI_IMAGE_FILE_RELOCS_STRIPPED     0x0001
#define EFI_IMAGE_FILE_EXECUTABLE_IMAGE    0x0002
#define EFI_IMAGE_FILE_LARGE_ADDRESS_AWARE 0x0020
#define EFI_IMAGE_FILE_32BIT_MACHINE       0x0100
#define EFI_IMAGE_FILE_DLL                 0x2000

// Optional header magic.
#define EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC 0x010B
// Magic sits at offset 0 in both optional headers, so it can be read before the layout is known.
// Choose by it rather than by Machine.
#define EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC 0x020B

// Subsystems (the image type).
#define EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION         10
#define EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER 11
#define EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER      12
#define EFI_IMAGE_SUBSYSTEM_SAL_RUNTIME_DRIVER      13

// Data directory indices.
#define EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES 16
#define EFI_IMAGE_DIRECTORY_ENTRY_EXPORT      0
#define EFI_IMAGE_DIRECTORY_ENTRY_IMPORT      1
#define EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE    2
#define EFI_IMAGE_DIRECTORY_ENTRY_EXCEPTION   3
#define EFI_IMAGE_DIRECTORY_ENTRY_SECURITY    4 // the certificate table; its address is a file offset
#define EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC   5
#define EFI_IMAGE_DIRECTORY_ENTRY_DEBUG       6

// Section characteristics.
#define EFI_IMAGE_SCN_CNT_CODE               0x00000020U
#define EFI_IMAGE_SCN_CNT_INITIALIZED_DATA   0x00000040U
#define EFI_IMAGE_SCN_CNT_UNINITIALIZED_DATA 0x00000080U
#define EFI_IMAGE_SCN_MEM_DISCARDABLE        0x02000000U
#define EFI_IMAGE_SCN_MEM_EXECUTE            0x20000000U
#define EFI_IMAGE_SCN_MEM_READ               0x40000000U
#define EFI_IMAGE_SCN_MEM_WRITE              0x80000000U

#define EFI_IMAGE_SIZEOF_SHORT_NAME 8

// Debug directory types.
#define EFI_IMAGE_DEBUG_TYPE_CODEVIEW 2

struct EFI_IMAGE_DOS_HEADER {
  UINT16 e_magic;
  UINT16 e_cblp;
  UINT16 e_cp;
  UINT16 e_crlc;
  UINT16 e_cparhdr;
  UINT16 e_minalloc;
  UINT16 e_maxalloc;
  UINT16 e_ss;
  UINT16 e_sp;
  UINT16 e_csum;
  UINT16 e_ip;
  UINT16 e_cs;
  UINT16 e_lfarlc;
  UINT16 e_ovno;
  UINT16 e_res[4];
  UINT16 e_oemid;
  UINT16 e_oeminfo;
  UINT16 e_res2[10];
  // Thirty UINT16 values precede this field, which puts it at offset 60. It comes from the file,
  // so check it against the file size before following it.
  UINT32 e_lfanew;
};

struct EFI_IMAGE_FILE_HEADER {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  // The section table begins this many bytes after the file header. With e_lfanew at 0x80 and a
  // size of 240, it starts at 128 + 4 + 20 + 240 = 392.
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};

struct EFI_IMAGE_DATA_DIRECTORY {
  UINT32 VirtualAddress;
  UINT32 Size;
};

struct EFI_IMAGE_OPTIONAL_HEADER32 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  // PE32+ has no such field: its 8-byte ImageBase covers offsets 24 to 31, where PE32 keeps
  // BaseOfData and a 4-byte ImageBase. Both layouts meet again at SectionAlignment, offset 32.
  UINT32 BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT32 SizeOfStackReserve;
  UINT32 SizeOfStackCommit;
  UINT32 SizeOfHeapReserve;
  UINT32 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  // An image may declare fewer than 16 directories, so compare an index with this count before
  // reading its entry.
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};

struct EFI_IMAGE_OPTIONAL_HEADER64 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  // This counts file bytes from the start of the image through the section table, rounded up to
  // FileAlignment, whereas SizeOfImage measures the loaded image.
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  // The four stack and heap sizes double in width here, adding 16 bytes, so NumberOfRvaAndSizes
  // moves from offset 92 to 108.
  UINT64 SizeOfStackReserve;
  UINT64 SizeOfStackCommit;
  UINT64 SizeOfHeapReserve;
  UINT64 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};

struct EFI_IMAGE_NT_HEADERS32 {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER32 OptionalHeader;
};

// The optional header starts at 4 + 20 = 24, already a multiple of 8, so its 64-bit fields cause
// no padding.
struct EFI_IMAGE_NT_HEADERS64 {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER64 OptionalHeader;
};

struct EFI_IMAGE_SECTION_HEADER {
  // A name of exactly eight characters has no terminating zero, so limit reads to the array size.
  UINT8 Name[EFI_IMAGE_SIZEOF_SHORT_NAME];
  union {
    UINT32 PhysicalAddress;
    // When this exceeds SizeOfRawData, the loader zero-fills the remainder in memory.
    UINT32 VirtualSize;
  } Misc;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  // This is a file offset, while VirtualAddress is relative to the loaded image base; the two
  // often differ for the same section.
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
};

struct EFI_IMAGE_DEBUG_DIRECTORY_ENTRY {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT32 Type;
  UINT32 SizeOfData;
  // RVA finds the debug data in a loaded image and FileOffset finds it in the file. RVA can be
  // zero when the data is not mapped.
  UINT32 RVA;
  UINT32 FileOffset;
};

// Base relocation block header; UINT16 entries (type << 12 | offset) follow.
struct EFI_IMAGE_BASE_RELOCATION {
  // An entry's low 12 bits are added to this page address. In a block at 0x3000, entry 0xA018 has
  // type 10 and patches the 64-bit value at 0x3018.
  UINT32 VirtualAddress;
  // The size includes this 8-byte header, so a block of 12 bytes holds (12 - 8) / 2 = 2 entries. A
  // walker must reject sizes below 8, since zero would never advance.
  UINT32 SizeOfBlock;
};
// Entries of this type change nothing; they pad a block so that the next one starts on a 4-byte
// boundary.
#define EFI_IMAGE_REL_BASED_ABSOLUTE 0
#define EFI_IMAGE_REL_BASED_HIGHLOW  3
#define EFI_IMAGE_REL_BASED_DIR64    10

// The TE header replaces the DOS, file and optional headers of a PE image;
// StrippedSize bytes of the original file were removed in front of the
// section table, so file offsets in the image are lowered by
// StrippedSize - sizeof(EFI_TE_IMAGE_HEADER).
#define EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC 0
// TE images number their two directories separately, so the PE indices 5 and 6 would read past
// this header's array.
#define EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG     1

struct EFI_TE_IMAGE_HEADER {
  UINT16 Signature;
  UINT16 Machine;
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  // With 0x200 bytes stripped, the adjustment is 0x200 - 40 = 0x1D8, and data recorded at file
  // offset 0x400 lies at 0x228.
  UINT16 StrippedSize;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[2];
};

static_assert(sizeof(EFI_IMAGE_DOS_HEADER) == 64 && OFFSET_OF(EFI_IMAGE_DOS_HEADER, e_lfanew) == 60,
              "DOS header");
static_assert(sizeof(EFI_IMAGE_FILE_HEADER) == 20 &&
                  OFFSET_OF(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader) == 16,
              "COFF file header");
static_assert(sizeof(EFI_IMAGE_DATA_DIRECTORY) == 8, "data directory");
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER32) == 224 &&
                  OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, ImageBase) == 28 &&
                  OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfHeaders) == 60 &&
                  OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, CheckSum) == 64 &&
                  OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, Subsystem) == 68 &&
                  OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes) == 92 &&
                  OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory) == 96,
              "PE32 optional header");
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER64) == 240 &&
                  OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase) == 24 &&
                  OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfHeaders) == 60 &&
                  OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, CheckSum) == 64 &&
                  OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem) == 68 &&
                  OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes) == 108 &&
                  OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) == 112,
              "PE32+ optional header");
// The Authenticode digest skips CheckSum (NT headers + 88) and the security
// directory entry (NT headers + 152 for PE32, + 168 for PE32+).
static_assert(OFFSET_OF(EFI_IMAGE_NT_HEADERS32, OptionalHeader.CheckSum) == 88 &&
                  OFFSET_OF(EFI_IMAGE_NT_HEADERS64, OptionalHeader.CheckSum) == 88,
              "CheckSum offset in the NT headers");
// The sum is 4 + 20 + 96 for the start of the directories, plus 4 entries of 8 bytes, giving 152.
static_assert(OFFSET_OF(EFI_IMAGE_NT_HEADERS32, OptionalHeader.DataDirectory) +
                      8 * EFI_IMAGE_DIRECTORY_ENTRY_SECURITY ==
                  152,
              "PE32 security directory offset");
// DataDirectory starts 16 bytes later in PE32+, so the same sum becomes 4 + 20 + 112 + 32 = 168.
static_assert(OFFSET_OF(EFI_IMAGE_NT_HEADERS64, OptionalHeader.DataDirectory) +
                      8 * EFI_IMAGE_DIRECTORY_ENTRY_SECURITY ==
                  168,
              "PE32+ security directory offset");
static_assert(sizeof(EFI_IMAGE_NT_HEADERS32) == 248 && sizeof(EFI_IMAGE_NT_HEADERS64) == 264,
              "NT headers");
static_assert(sizeof(EFI_IMAGE_SECTION_HEADER) == 40 &&
                  OFFSET_OF(EFI_IMAGE_SECTION_HEADER, SizeOfRawData) == 16 &&
                  OFFSET_OF(EFI_IMAGE_SECTION_HEADER, PointerToRawData) == 20,
              "section header");
static_assert(sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) == 28, "debug directory entry");
static_assert(sizeof(EFI_TE_IMAGE_HEADER) == 40 &&
                  OFFSET_OF(EFI_TE_IMAGE_HEADER, BaseOfCode) == 12 &&
                  OFFSET_OF(EFI_TE_IMAGE_HEADER, ImageBase) == 16 &&
                  OFFSET_OF(EFI_TE_IMAGE_HEADER, DataDirectory) == 24,
              "TE header");
