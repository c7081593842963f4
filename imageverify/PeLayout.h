// SPDX-License-Identifier: MIT
//
// Offsets of the PE/COFF and TE header fields that the header reader and the
// Authenticode digest use, counted from the start of the structure named.
#pragma once

#define DOS_SIGNATURE       0x5A4D // "MZ"
#define DOS_HEADER_SIZE     64
#define DOS_E_LFANEW_OFFSET 60
#define PE_SIGNATURE        0x00004550 // "PE\0\0"

// The smallest image that holds the NT headers up to the PE32+ security entry.
#define MIN_NT_HEADERS_SIZE 248
#define TE_SIGNATURE        0x5A56 // "VZ"

// NT headers: the 4-byte signature, the 20-byte file header, the optional header.
#define NT_MACHINE_OFFSET              4
#define NT_NUMBER_OF_SECTIONS_OFFSET   6
#define NT_SIZE_OF_OPTIONAL_HDR_OFFSET 20
#define NT_OPTIONAL_HEADER_OFFSET      24

// Optional header fields (offsets from the optional header).
#define OPT_MAGIC_OFFSET           0
#define OPT_PE32_IMAGE_BASE_OFFSET 28
#define OPT_PE64_IMAGE_BASE_OFFSET 24
#define OPT_SIZE_OF_IMAGE_OFFSET   56
#define OPT_SIZE_OF_HEADERS_OFFSET 60
#define OPT_CHECKSUM_OFFSET        64
#define OPT_SUBSYSTEM_OFFSET       68
#define OPT_PE32_RVA_COUNT_OFFSET  92
#define OPT_PE64_RVA_COUNT_OFFSET  108
#define OPT_PE32_DIRECTORY_OFFSET  96
#define OPT_PE64_DIRECTORY_OFFSET  112

#define PE32_MAGIC     0x10B
#define PE32PLUS_MAGIC 0x20B

#define DATA_DIRECTORY_ENTRY_SIZE  8
#define DATA_DIRECTORY_MAX_ENTRIES 16
#define DIRECTORY_ENTRY_SECURITY   4
#define DIRECTORY_ENTRY_DEBUG      6

// The NT headers up to the end of a full PE32+ data directory.
#define NT_HEADERS_READ_SIZE 264

#define SECTION_HEADER_SIZE             40
#define SECTION_VIRTUAL_SIZE_OFFSET     8
#define SECTION_VIRTUAL_ADDRESS_OFFSET  12
#define SECTION_SIZE_OF_RAW_DATA_OFFSET 16
#define SECTION_POINTER_TO_RAW_OFFSET   20

// TE header (40 bytes).
#define TE_HEADER_SIZE               40
#define TE_MACHINE_OFFSET            2
#define TE_NUMBER_OF_SECTIONS_OFFSET 4
#define TE_SUBSYSTEM_OFFSET          5
#define TE_STRIPPED_SIZE_OFFSET      6
#define TE_BASE_OF_CODE_OFFSET       12
#define TE_IMAGE_BASE_OFFSET         16
#define TE_RELOCATION_DIR_OFFSET     24
#define TE_DEBUG_DIR_OFFSET          32

#define DEBUG_DIRECTORY_ENTRY_SIZE 28
#define DEBUG_TYPE_OFFSET          12
#define DEBUG_TYPE_CODEVIEW        2

#define MACHINE_IA32    0x014C
#define MACHINE_X64     0x8664
#define MACHINE_EBC     0x0EBC
#define MACHINE_AARCH64 0xAA64

// WIN_CERTIFICATE header of a certificate table entry.
#define WIN_CERT_LENGTH_OFFSET    0
#define WIN_CERT_TYPE_OFFSET      6
#define WIN_CERT_HEADER_SIZE      8
#define WIN_CERT_GUID_HEADER_SIZE 24
