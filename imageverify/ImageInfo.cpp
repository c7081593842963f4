// SPDX-License-Identifier: MIT
#include "imageverify/ImageInfo.h"

#include "imageverify/ImageBytes.h"
#include "imageverify/PeLayout.h"

// Everything is computed in 64 bits so that no sum of 32-bit header fields
// can wrap; file offsets beyond 4 GiB are refused by the readers.
#define MAX_FILE_OFFSET 0xFFFFFFFFULL

// One exact read through the record's callback.
static EFI_STATUS ReadExact(IN IMAGE_INFO_RECORD *Record, IN UINT64 Offset, IN UINTN Size,
                            OUT VOID *Buffer) {
  // The callback takes a UINTN offset, so on a 32-bit build a larger value would lose its high
  // bits in the cast below.
  if (Offset > MAX_FILE_OFFSET) {
    return EFI_UNSUPPORTED;
  }
  // The callback may change the size it is given, so it gets a copy. Size stays intact for the
  // comparison that turns a short read into EFI_UNSUPPORTED.
  UINTN ReadSize = Size;
  EFI_STATUS Status = Record->Read(Record->Handle, (UINTN)Offset, &ReadSize, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ReadSize == Size ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Probes that the image reaches End by reading the byte at End - 1. End is exclusive, and zero is
// refused because the subtraction would wrap.
static EFI_STATUS ReadLastByte(IN IMAGE_INFO_RECORD *Record, IN UINT64 End) {
  UINT8 Byte;
  return End == 0 ? EFI_UNSUPPORTED : ReadExact(Record, End - 1, 1, &Byte);
}

// One section header widened to 64 bits. The lowered fields are signed because subtracting the TE
// adjustment can take them below zero.
struct SECTION_VIEW {
  UINT64 VirtualSize;
  INT64 VirtualAddress; // lowered by the stripped size for TE
  UINT64 SizeOfRawData;
  INT64 PointerToRawData; // lowered by the stripped size for TE
  // Kept as the header states it, because the debug directory address is compared with unlowered
  // addresses.
  UINT64 RawVirtualAddress;
};

// Where the section headers start and how TE lowers their addresses.
struct SECTION_TABLE {
  UINT64 Start;
  UINTN Count;
  // Zero for PE images, whose headers are complete.
  INT64 Adjustment;
};

// Reads the header from the image on each call and caches nothing. Table must already have been
// filled by ReadTeHeaders or ReadPeHeaders.
static EFI_STATUS ReadSection(IN IMAGE_INFO_RECORD *Record, IN const SECTION_TABLE *Table,
                              IN UINTN Index, OUT SECTION_VIEW *View) {
  UINT8 Header[SECTION_HEADER_SIZE];
  EFI_STATUS Status =
      ReadExact(Record, Table->Start + (UINT64)Index * SECTION_HEADER_SIZE, sizeof(Header), Header);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  View->VirtualSize = ReadUint32(Header + SECTION_VIRTUAL_SIZE_OFFSET);
  View->RawVirtualAddress = ReadUint32(Header + SECTION_VIRTUAL_ADDRESS_OFFSET);
  View->VirtualAddress = (INT64)View->RawVirtualAddress - Table->Adjustment;
  View->SizeOfRawData = ReadUint32(Header + SECTION_SIZE_OF_RAW_DATA_OFFSET);
  // For a TE image with 0x200 stripped bytes and a 0x28-byte TE header the adjustment is 0x1D8, so
  // a stated pointer of 0x400 becomes file offset 0x228.
  View->PointerToRawData =
      (INT64)ReadUint32(Header + SECTION_POINTER_TO_RAW_OFFSET) - Table->Adjustment;
  return EFI_SUCCESS;
}

// Every non-empty section lies after the headers and its raw data is readable.
static EFI_STATUS CheckSections(IN IMAGE_INFO_RECORD *Record, IN const SECTION_TABLE *Table) {
  for (UINTN Index = 0; Index < Table->Count; Index++) {
    SECTION_VIEW View;
    EFI_STATUS Status = ReadSection(Record, Table, Index, &View);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // A section without file data, such as zero-initialized data, has nothing to read, so its
    // addresses are not checked either.
    if (View.SizeOfRawData == 0) {
      continue;
    }
    // The signed comparisons come first: they refuse addresses lowered below zero, so the cast to
    // UINT64 in the last test sees no negative value.
    if (View.VirtualAddress < (INT64)Record->SizeOfHeaders ||
        View.PointerToRawData < (INT64)Record->SizeOfHeaders ||
        (UINT64)View.PointerToRawData + View.SizeOfRawData > MAX_FILE_OFFSET) {
      return EFI_UNSUPPORTED;
    }
    Status = ReadLastByte(Record, (UINT64)View.PointerToRawData + View.SizeOfRawData);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Reads the debug directory entries up to the first CodeView entry, so that a
// directory pointing outside the file fails the header check.
static EFI_STATUS ReadDebugDirectory(IN IMAGE_INFO_RECORD *Record, IN const SECTION_TABLE *Table,
                                     IN UINT64 DebugRva, IN UINT64 DebugSize) {
  // ReadPeHeaders reports size zero when the image has no debug entry, which is valid.
  if (DebugSize == 0) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Table->Count; Index++) {
    SECTION_VIEW View;
    EFI_STATUS Status = ReadSection(Record, Table, Index, &View);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The range is half-open, and the first section that contains the address decides; later ones
    // are not looked at.
    if (DebugRva < View.RawVirtualAddress ||
        DebugRva >= View.RawVirtualAddress + View.VirtualSize) {
      continue;
    }
    // Address 0x3010 in a section at 0x3000 with raw data at 0x1200 gives file offset 0x1210.
    INT64 FileOffset = (INT64)(DebugRva - View.RawVirtualAddress) + View.PointerToRawData;
    // CheckSections skips sections without raw data, so a lowered TE pointer can still be negative
    // here.
    if (FileOffset < 0) {
      return EFI_UNSUPPORTED;
    }
    // Only whole entries are read: with 28-byte entries, a size of 60 gives reads at 0 and 28, and
    // the last 4 bytes are ignored.
    for (UINT64 Used = 0; Used + DEBUG_DIRECTORY_ENTRY_SIZE <= DebugSize;
         Used += DEBUG_DIRECTORY_ENTRY_SIZE) {
      UINT8 Entry[DEBUG_DIRECTORY_ENTRY_SIZE];
      Status = ReadExact(Record, (UINT64)FileOffset + Used, sizeof(Entry), Entry);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      if (ReadUint32(Entry + DEBUG_TYPE_OFFSET) == DEBUG_TYPE_CODEVIEW) {
        break;
      }
    }
    return EFI_SUCCESS;
  }
  // A directory that lies in no section is accepted without being read.
  return EFI_SUCCESS;
}

// A TE header replaces the first StrippedSize bytes of the original headers, while its address
// fields still count from the unstripped image. This works out the difference once and hands it on
// as Table->Adjustment.
static EFI_STATUS ReadTeHeaders(IN OUT IMAGE_INFO_RECORD *Record, IN const UINT8 *Te,
                                OUT SECTION_TABLE *Table, OUT UINT64 *DebugRva,
                                OUT UINT64 *DebugSize) {
  Record->IsTe = TRUE;
  Record->Machine = ReadUint16(Te + TE_MACHINE_OFFSET);
  Record->ImageType = Te[TE_SUBSYSTEM_OFFSET];
  UINT64 StrippedSize = ReadUint16(Te + TE_STRIPPED_SIZE_OFFSET);
  UINT64 BaseOfCode = ReadUint32(Te + TE_BASE_OF_CODE_OFFSET);
  // Both comparisons must hold before the unsigned subtractions below, which would otherwise wrap.
  if (StrippedSize <= TE_HEADER_SIZE || BaseOfCode <= StrippedSize) {
    return EFI_UNSUPPORTED;
  }
  // The end of the headers as they lie in the TE file: BaseOfCode 0x1000 with 0x200 stripped bytes
  // gives 0x1000 - 0x200 + 0x28 = 0xE28.
  Record->SizeOfHeaders = BaseOfCode - StrippedSize + TE_HEADER_SIZE;
  EFI_STATUS Status = ReadLastByte(Record, Record->SizeOfHeaders);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT8 *Relocation = Te + TE_RELOCATION_DIR_OFFSET;
  const UINT8 *Debug = Te + TE_DEBUG_DIR_OFFSET;
  // A directory with a size but no address contradicts itself; one with both fields zero is simply
  // absent.
  if ((ReadUint32(Relocation + 4) != 0 && ReadUint32(Relocation) == 0) ||
      (ReadUint32(Debug + 4) != 0 && ReadUint32(Debug) == 0)) {
    return EFI_UNSUPPORTED;
  }
  // The base rises by the amount the section addresses are lowered, so base plus lowered address
  // still gives the linked address.
  Record->ImageAddress = ReadUint64(Te + TE_IMAGE_BASE_OFFSET) + StrippedSize - TE_HEADER_SIZE;
  Table->Start = (UINT64)Record->PeHeaderOffset + TE_HEADER_SIZE;
  Table->Count = Te[TE_NUMBER_OF_SECTIONS_OFFSET];
  Table->Adjustment = (INT64)(StrippedSize - TE_HEADER_SIZE);
  *DebugRva = ReadUint32(Debug);
  *DebugSize = ReadUint32(Debug + 4);
  return EFI_SUCCESS;
}

// PE32 and PE32+ place the image base, directory count and directories differently, so the magic
// selects those first; the checks after that are shared.
static EFI_STATUS ReadPeHeaders(IN OUT IMAGE_INFO_RECORD *Record, IN const UINT8 *Nt,
                                OUT SECTION_TABLE *Table, OUT UINT64 *DebugRva,
                                OUT UINT64 *DebugSize) {
  Record->Machine = ReadUint16(Nt + NT_MACHINE_OFFSET);
  const UINT8 *Optional = Nt + NT_OPTIONAL_HEADER_OFFSET;
  UINT16 Magic = ReadUint16(Optional + OPT_MAGIC_OFFSET);
  UINT64 FixedSize, RvaCount;
  const UINT8 *Directory;
  if (Magic == PE32_MAGIC) {
    FixedSize = OPT_PE32_DIRECTORY_OFFSET;
    RvaCount = ReadUint32(Optional + OPT_PE32_RVA_COUNT_OFFSET);
    Directory = Optional + OPT_PE32_DIRECTORY_OFFSET;
    Record->ImageAddress = ReadUint32(Optional + OPT_PE32_IMAGE_BASE_OFFSET);
  } else if (Magic == PE32PLUS_MAGIC) {
    FixedSize = OPT_PE64_DIRECTORY_OFFSET;
    RvaCount = ReadUint32(Optional + OPT_PE64_RVA_COUNT_OFFSET);
    Directory = Optional + OPT_PE64_DIRECTORY_OFFSET;
    Record->ImageAddress = ReadUint64(Optional + OPT_PE64_IMAGE_BASE_OFFSET);
  } else {
    return EFI_UNSUPPORTED;
  }
  UINT64 SizeOfOptionalHeader = ReadUint16(Nt + NT_SIZE_OF_OPTIONAL_HDR_OFFSET);
  UINT64 SectionCount = ReadUint16(Nt + NT_NUMBER_OF_SECTIONS_OFFSET);
  // The optional header must be exactly its fixed part plus the directories: for PE32+ with 16
  // entries, 112 + 16 * 8 = 240. The test against FixedSize keeps the subtraction from wrapping.
  if (RvaCount > DATA_DIRECTORY_MAX_ENTRIES || SizeOfOptionalHeader < FixedSize ||
      SizeOfOptionalHeader - FixedSize != DATA_DIRECTORY_ENTRY_SIZE * RvaCount) {
    return EFI_UNSUPPORTED;
  }
  UINT64 SectionTable =
      (UINT64)Record->PeHeaderOffset + NT_OPTIONAL_HEADER_OFFSET + SizeOfOptionalHeader;
  UINT64 SizeOfImage = ReadUint32(Optional + OPT_SIZE_OF_IMAGE_OFFSET);
  UINT64 SizeOfHeaders = ReadUint32(Optional + OPT_SIZE_OF_HEADERS_OFFSET);
  // Each comparison with SectionTable guards the subtraction that follows it. With the PE header
  // at 128 and a 240-byte optional header the table starts at 392, so SizeOfHeaders of 512 has
  // room for three 40-byte section headers, and a fourth is refused.
  if (SizeOfImage <= SectionTable ||
      (SizeOfImage - SectionTable) / SECTION_HEADER_SIZE <= SectionCount ||
      SizeOfHeaders <= SectionTable || SizeOfHeaders >= SizeOfImage ||
      (SizeOfHeaders - SectionTable) / SECTION_HEADER_SIZE < SectionCount) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = ReadLastByte(Record, SizeOfHeaders);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The entry exists only if the count exceeds its index.
  if (RvaCount > DIRECTORY_ENTRY_SECURITY) {
    const UINT8 *Security = Directory + DIRECTORY_ENTRY_SECURITY * DATA_DIRECTORY_ENTRY_SIZE;
    // The security directory holds a file offset rather than a virtual address, so its end can be
    // probed in the file directly.
    UINT64 CertEnd = (UINT64)ReadUint32(Security) + ReadUint32(Security + 4);
    if (ReadUint32(Security + 4) != 0) {
      if (CertEnd > MAX_FILE_OFFSET) {
        return EFI_UNSUPPORTED;
      }
      Status = ReadLastByte(Record, CertEnd);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  Record->ImageType = ReadUint16(Optional + OPT_SUBSYSTEM_OFFSET);
  Record->SizeOfHeaders = SizeOfHeaders;
  Table->Start = SectionTable;
  Table->Count = (UINTN)SectionCount;
  Table->Adjustment = 0;
  *DebugRva = 0;
  *DebugSize = 0;
  if (RvaCount > DIRECTORY_ENTRY_DEBUG) {
    const UINT8 *Debug = Directory + DIRECTORY_ENTRY_DEBUG * DATA_DIRECTORY_ENTRY_SIZE;
    *DebugRva = ReadUint32(Debug);
    *DebugSize = ReadUint32(Debug + 4);
  }
  return EFI_SUCCESS;
}

static BOOLEAN IsSupportedMachine(IN UINT16 Machine) {
  return Machine == MACHINE_X64 || Machine == MACHINE_EBC || Machine == MACHINE_IA32 ||
         Machine == MACHINE_AARCH64;
}

// On failure the record may already hold some fields of the refused image, so callers must use it
// only after EFI_SUCCESS.
EFI_STATUS ReadImageInfo(IN OUT IMAGE_INFO_RECORD *Record) {
  UINT8 Dos[DOS_HEADER_SIZE];
  EFI_STATUS Status = ReadExact(Record, 0, sizeof(Dos), Dos);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Without a DOS signature the PE or TE header is expected at the very start of the image.
  Record->PeHeaderOffset =
      ReadUint16(Dos) == DOS_SIGNATURE ? ReadUint32(Dos + DOS_E_LFANEW_OFFSET) : 0;
  UINT8 Nt[NT_HEADERS_READ_SIZE];
  // A fixed number of bytes is read before the header kind is known, so an image that ends sooner
  // after this offset is refused.
  Status = ReadExact(Record, Record->PeHeaderOffset, sizeof(Nt), Nt);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  SECTION_TABLE Table;
  UINT64 DebugRva, DebugSize;
  Record->IsTe = FALSE;
  if (ReadUint16(Nt) == TE_SIGNATURE) {
    Status = ReadTeHeaders(Record, Nt, &Table, &DebugRva, &DebugSize);
  } else if (ReadUint32(Nt) == PE_SIGNATURE) {
    Status = ReadPeHeaders(Record, Nt, &Table, &DebugRva, &DebugSize);
  } else {
    Status = EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!IsSupportedMachine(Record->Machine)) {
    return EFI_UNSUPPORTED;
  }
  // Needs Table and SizeOfHeaders from the header reader, so it must come after that has
  // succeeded.
  Status = CheckSections(Record, &Table);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ReadDebugDirectory(Record, &Table, DebugRva, DebugSize);
}
