// SPDX-License-Identifier: MIT
//
// The header is read line by line inside HeaderSize, and HeaderSize itself
// inside the image; packages are found by walking their sizes and must lie
// whole inside the image. A header or package that would need a byte past
// the image is refused rather than read.
#include "bootselect/flash/BiosGuardImage.h"

#include "common/Memory.h"
#include "common/Pool.h"
#include "common/String.h"

// Turns the text header of an update image into a table of named entries, and finds the binary
// packages that follow it. Parsing appends one entry per line, derives its first package number
// from the entries before it, then walks the packages to work out its data offset. Packages have
// no index, so each lookup starts again at the header's end, using the clamped header size that
// parsing also leaves in the table. The configuration text is read separately and needs no table.
// Nothing is kept between calls; the caller owns the table and the names in it.
static const CHAR8 gSignature[] = "_QORPFAT";
static const CHAR8 gConfigurationText[] = "QOR_BIOS_GUARD_FLASH_CONFIGURATIONSII";

#define CONFIG_TEXT_OFFSET 17
#define FIRST_LINE_SKIP    4
#define PACKAGE_FIXED_SIZE (BIOS_GUARD_PACKAGE_HEADER_SIZE + BIOS_GUARD_CERTIFICATE_SIZE)

static UINT32 Le32(IN const UINT8 *Bytes) {
  // Assembled byte by byte, so the field needs no alignment: 00 02 00 00 gives 0x200. The caller
  // must have checked that four bytes are there.
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) |
         ((UINT32)Bytes[3] << 24);
}

static BOOLEAN HasSignature(IN const UINT8 *Image, IN UINTN ImageSize) {
  // The size test comes first, so the compare reads bytes 8 to 15 only when the image has them.
  return ImageSize >= BIOS_GUARD_SIGNATURE_OFFSET + BIOS_GUARD_SIGNATURE_SIZE &&
         MemCompare(Image + BIOS_GUARD_SIGNATURE_OFFSET, gSignature, BIOS_GUARD_SIGNATURE_SIZE) ==
             0;
}

// The offset of the CR of the first CR LF in [Start, End), or End.
static UINTN FindLineEnd(IN const UINT8 *Image, IN UINTN Start, IN UINTN End) {
  // Both CR and LF must lie before End, so a match is at most End - 2 and a result of End can only
  // mean "not found". A Start at or past End also gives End.
  for (UINTN Offset = Start; Offset + 1 < End; Offset++) {
    if (Image[Offset] == '\r' && Image[Offset + 1] == '\n') {
      return Offset;
    }
  }
  return End;
}

EFI_STATUS FindBiosGuardPackage(IN const UINT8 *Image, IN UINTN ImageSize, IN UINT32 HeaderSize,
                                IN UINTN Index, OUT BIOS_GUARD_PACKAGE *Package) {
  UINT64 Offset = HeaderSize;
  for (UINTN Current = 0;; Current++) {
    // Passing this test puts the whole 48-byte package header, and so both size fields, inside the
    // image. The first condition limits the distance walked from the header, not the package
    // number.
    if (Offset - HeaderSize > BIOS_GUARD_HEADER_SIZE_LIMIT ||
        Offset + BIOS_GUARD_PACKAGE_HEADER_SIZE > ImageSize) {
      return EFI_NOT_FOUND;
    }
    UINT32 ScriptSize = Le32(Image + Offset + BIOS_GUARD_SCRIPT_SIZE_OFFSET);
    UINT32 DataSize = Le32(Image + Offset + BIOS_GUARD_DATA_SIZE_OFFSET);
    // The sum is made in 64 bits, so two large 32-bit sizes cannot wrap below the image size. With
    // a 16-byte script and 1000 bytes of data it is 572 + 16 + 1000 = 1588. Each step advances by
    // at least 572, so the walk ends.
    UINT64 Size = (UINT64)PACKAGE_FIXED_SIZE + ScriptSize + DataSize;
    if (Offset + Size > ImageSize) {
      return EFI_NOT_FOUND;
    }
    if (Current == Index) {
      Package->Offset = (UINTN)Offset;
      Package->ScriptSize = ScriptSize;
      Package->DataSize = DataSize;
      return EFI_SUCCESS;
    }
    Offset += Size;
  }
}

// A decimal number after optional blanks (leading zeros are digits like any
// other); at most Limit. FALSE when there is no digit or it is larger.
static BOOLEAN ParseDecimal(IN const UINT8 *Line, IN UINTN End, IN OUT UINTN *Offset,
                            IN UINT32 Limit, OUT UINT32 *Value) {
  while (*Offset < End && Line[*Offset] == ' ') {
    (*Offset)++;
  }
  UINT32 Result = 0;
  UINTN Digits = 0;
  while (*Offset < End && Line[*Offset] >= '0' && Line[*Offset] <= '9') {
    Result = Result * 10 + (UINT32)(Line[*Offset] - '0');
    // Tested after every digit, so with the limit of 100 used here Result never exceeds 1009 and
    // cannot overflow, however many digits follow.
    if (Result > Limit) {
      return FALSE;
    }
    (*Offset)++;
    Digits++;
  }
  *Value = Result;
  return Digits != 0;
}

// The package data before package Count, reduced by the kind's base.
static EFI_STATUS DataOffsetBefore(IN const UINT8 *Image, IN UINTN ImageSize, IN UINT32 HeaderSize,
                                   IN UINTN Count, IN UINT32 KindBase, OUT UINT32 *DataOffset) {
  // Only the packages before Count are visited; the entry's own need not exist yet for this to
  // succeed. With a base of 0x1000, a sum of 0x3000 gives 0x2000, while 0x800 stays 0x800.
  UINT32 Sum = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    BIOS_GUARD_PACKAGE Package;
    EFI_STATUS Status = FindBiosGuardPackage(Image, ImageSize, HeaderSize, Index, &Package);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Sum += Package.DataSize;
  }
  *DataOffset = Sum >= KindBase ? Sum - KindBase : Sum;
  return EFI_SUCCESS;
}

// One entry line [Start, End): Type, a space, Name, Count, the rest ignored.
static EFI_STATUS ParseEntryLine(IN const UINT8 *Image, IN UINTN Start, IN UINTN End,
                                 IN OUT BIOS_GUARD_UPDATE_TABLE *Table) {
  // FindLineEnd never returns less than Start, so the subtraction cannot wrap. An empty line is
  // refused here too.
  if (End - Start < 3 || Image[Start] < '0' || Image[Start] > '9' || Image[Start + 1] != ' ') {
    return EFI_INVALID_PARAMETER;
  }
  UINTN NameStart = Start + 2;
  UINTN NameEnd = NameStart;
  while (NameEnd < End && Image[NameEnd] != ' ') {
    NameEnd++;
  }
  UINTN Offset = NameEnd;
  UINT32 Count = 0;
  if (NameEnd == NameStart || !ParseDecimal(Image, End, &Offset, BIOS_GUARD_MAX_PACKAGES, &Count)) {
    return EFI_INVALID_PARAMETER;
  }
  // An entry with a count of 0 still takes up one package: counts 2, 0, 3 give first packages 0, 2
  // and 3.
  UINTN FirstPackage = 0;
  for (UINTN Index = 0; Index < Table->EntryCount; Index++) {
    FirstPackage += Table->Entries[Index].Count == 0 ? 1 : Table->Entries[Index].Count;
  }
  // Checked before anything is stored, because PackageTypes has 100 slots and FirstPackage is kept
  // in one byte.
  if (Table->PackageCount + Count > BIOS_GUARD_MAX_PACKAGES || FirstPackage > 0xFF) {
    return EFI_INVALID_PARAMETER;
  }
  BIOS_GUARD_ENTRY *Entry = &Table->Entries[Table->EntryCount];
  // The extra zeroed byte terminates the name.
  Entry->Name = (CHAR8 *)PoolAllocZeroed(NameEnd - NameStart + 1);
  if (Entry->Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Counted as soon as the name exists, so FreeBiosGuardTable releases it even if a later step of
  // the parse fails.
  Table->EntryCount++;
  CopyMem(Entry->Name, Image + NameStart, NameEnd - NameStart);
  Entry->Type = (UINT8)(Image[Start] - '0');
  Entry->Count = (UINT8)Count;
  Entry->FirstPackage = (UINT8)FirstPackage;
  for (UINT32 Index = 0; Index < Count; Index++) {
    Table->PackageTypes[Table->PackageCount++] = Entry->Type;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ParseBiosGuardHeader(IN const UINT8 *Image, IN UINTN ImageSize, IN UINT32 KindBase,
                                OUT BIOS_GUARD_UPDATE_TABLE *Table) {
  // Done before any refusal, so the table can be freed after every failure. Names still held from
  // an earlier parse would be lost, so free them first.
  ZeroMem(Table, sizeof(*Table));
  if (Image == NULL || ImageSize < CONFIG_TEXT_OFFSET || !HasSignature(Image, ImageSize)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 HeaderSize = Le32(Image);
  if (HeaderSize > BIOS_GUARD_HEADER_SIZE_LIMIT) {
    HeaderSize = BIOS_GUARD_HEADER_SIZE_LIMIT;
  }
  if (HeaderSize > ImageSize) {
    return EFI_INVALID_PARAMETER;
  }
  Table->HeaderSize = HeaderSize;
  UINTN FirstLineEnd = FindLineEnd(Image, CONFIG_TEXT_OFFSET, HeaderSize);
  if (FirstLineEnd == HeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Line = FirstLineEnd + 2 + FIRST_LINE_SKIP;
  while (Line < HeaderSize) {
    // Refuses a 51st line before ParseEntryLine would write past Entries.
    if (Table->EntryCount == BIOS_GUARD_MAX_ENTRIES) {
      return EFI_INVALID_PARAMETER;
    }
    UINTN End = FindLineEnd(Image, Line, HeaderSize);
    // The last line needs its CR LF inside the header as well.
    if (End == HeaderSize) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status = ParseEntryLine(Image, Line, End, Table);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    BIOS_GUARD_ENTRY *Entry = &Table->Entries[Table->EntryCount - 1];
    Status = DataOffsetBefore(Image, ImageSize, HeaderSize, Entry->FirstPackage, KindBase,
                              &Entry->DataOffset);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Line = End + 2;
  }
  return EFI_SUCCESS;
}

VOID FreeBiosGuardTable(IN OUT BIOS_GUARD_UPDATE_TABLE *Table) {
  for (UINTN Index = 0; Index < Table->EntryCount; Index++) {
    PoolFree(Table->Entries[Index].Name);
    Table->Entries[Index].Name = NULL;
  }
  // A second call then finds nothing to free.
  Table->EntryCount = 0;
}

EFI_STATUS ReadBiosGuardConfiguration(IN const UINT8 *Image, IN UINTN ImageSize, OUT UINT8 *Bytes,
                                      OUT UINTN *Size) {
  *Size = 0;
  const UINTN TextLength = sizeof(gConfigurationText) - 1;
  // The fixed text fills bytes 17 to 53, so an image of 54 bytes is enough for the compare.
  if (Image == NULL || ImageSize < BIOS_GUARD_CONFIG_TEXT_OFFSET ||
      !HasSignature(Image, ImageSize) ||
      MemCompare(Image + CONFIG_TEXT_OFFSET, gConfigurationText, TextLength) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The text ends at its CR LF, within 1025 characters, the record's length
  // limit and the image.
  UINT64 End = (UINT64)BIOS_GUARD_CONFIG_TEXT_OFFSET + BIOS_GUARD_CONFIG_MAX_CHARS + 2;
  UINT32 Limit = Le32(Image);
  if (End > Limit) {
    End = Limit;
  }
  if (End > ImageSize) {
    End = ImageSize;
  }
  if (End <= BIOS_GUARD_CONFIG_TEXT_OFFSET) {
    return EFI_ABORTED;
  }
  UINTN LineEnd = FindLineEnd(Image, BIOS_GUARD_CONFIG_TEXT_OFFSET, (UINTN)End);
  // End is at most 54 + 1025 + 2 = 1081: 1025 characters put the LF at 1080, just inside, and one
  // more pushes it out.
  if (LineEnd == (UINTN)End) {
    return EFI_ABORTED;
  }
  UINTN HexLength = LineEnd - BIOS_GUARD_CONFIG_TEXT_OFFSET;
  // An empty text is a success with a size of 0, and Bytes is left untouched.
  if (HexLength == 0) {
    return EFI_SUCCESS;
  }
  // The decoder is told that Bytes holds 512 bytes, so the caller must provide that many whatever
  // the text's length.
  EFI_STATUS Status = AsciiHexToBytes((const CHAR8 *)Image + BIOS_GUARD_CONFIG_TEXT_OFFSET,
                                      HexLength, Bytes, BIOS_GUARD_CONFIG_MAX_BYTES);
  if (!EFI_ERROR(Status)) {
    *Size = HexLength / 2;
  }
  return Status;
}
