// SPDX-License-Identifier: MIT
#include "host/image/PeImage.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace hostdxe {
namespace {

// Header layouts (offsets in bytes) of the Microsoft PE/COFF format.
constexpr std::uint16_t DosSignature = 0x5A4D; // "MZ"
constexpr std::uint16_t TeSignature = 0x5A56;  // "VZ"
constexpr std::uint32_t PeSignature = 0x00004550;
constexpr std::size_t DosLfanewOffset = 0x3C;
constexpr std::size_t CoffHeaderSize = 20;
constexpr std::size_t SectionHeaderSize = 40;
constexpr std::size_t TeHeaderSize = 40;
constexpr std::uint16_t Pe32Magic = 0x10B;
constexpr std::uint16_t Pe32PlusMagic = 0x20B;
// Size of the optional header up to its data directories.
constexpr std::size_t Pe32DirectoriesOffset = 96;
// The difference of 16 comes from four fields that are 4 bytes wide in PE32 and 8 in PE32+.
// ParsePe also finds the directory count from these values, in the 4 bytes just before: 92 for
// PE32, 108 for PE32+.
constexpr std::size_t Pe32PlusDirectoriesOffset = 112;

// Little-endian reads that fail instead of reading past the end.
class ByteView {
public:
  explicit ByteView(std::span<const std::uint8_t> Source) : Bytes(Source) {}

  // Compares Length with the room left after Offset rather than adding the two, so a huge Offset
  // or Length cannot wrap around and pass. A zero Length is accepted right up to Offset == Size().
  bool Has(std::uint64_t Offset, std::uint64_t Length) const {
    return Offset <= Bytes.size() && Length <= Bytes.size() - Offset;
  }
  std::uint16_t U16(std::size_t Offset) const {
    return static_cast<std::uint16_t>(Read(Offset, 2));
  }
  std::uint32_t U32(std::size_t Offset) const {
    return static_cast<std::uint32_t>(Read(Offset, 4));
  }
  std::uint64_t U64(std::size_t Offset) const { return Read(Offset, 8); }
  std::size_t Size() const { return Bytes.size(); }
  // Unlike the U16/U32/U64 reads this one has no bounds check: the caller must have had Has()
  // accept the bytes it will read through the pointer.
  const std::uint8_t *At(std::size_t Offset) const { return Bytes.data() + Offset; }

private:
  // Callers check Has() first; a read that would still overrun yields 0.
  std::uint64_t Read(std::size_t Offset, std::size_t Width) const {
    if (!Has(Offset, Width)) {
      return 0;
    }
    std::uint64_t Value = 0;
    // Building the value byte by byte makes the result independent of the host's byte order and of
    // the alignment of Offset: the bytes 4D 5A give 0x5A4D.
    for (std::size_t Index = 0; Index < Width; Index++) {
      Value |= static_cast<std::uint64_t>(Bytes[Offset + Index]) << (8 * Index);
    }
    return Value;
  }

  // Borrowed, not owned: the view is valid only while the caller's buffer lives. Parse results
  // keep no pointer into it, since section names are copied into strings.
  std::span<const std::uint8_t> Bytes;
};

// Takes the lowest digit first and inserts each new one at the front: 0x1B0 grows as "0", "b0",
// "1b0". The do-while runs once even for 0, which gives "0x0" instead of a bare prefix.
std::string Hex(std::uint64_t Value) {
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  do {
    Text.insert(Text.begin(), Digits[Value & 0xF]);
    Value >>= 4;
  } while (Value != 0);
  return "0x" + Text;
}

// Starts from a fresh result, so fields a parser had already filled in are dropped and a failed
// parse carries only Status and Error.
PeParseResult Fail(EFI_STATUS Status, std::string Error) {
  PeParseResult Result;
  Result.Status = Status;
  Result.Error = std::move(Error);
  return Result;
}

// Raw must have 8 readable bytes unless a NUL comes earlier. A name that uses all 8 has no
// terminator in the file, which is why the loop is bounded by length as well.
std::string SectionName(const std::uint8_t *Raw) {
  std::size_t Length = 0;
  while (Length < 8 && Raw[Length] != 0) {
    Length++;
  }
  return std::string(reinterpret_cast<const char *>(Raw), Length);
}

// Reads NumberOfSections headers at TableOffset. RawDataBias is added to each
// PointerToRawData to turn it into an offset in this file (TE images keep the
// offsets of the PE file they were stripped from).
bool ReadSectionTable(const ByteView &View, std::size_t TableOffset, std::size_t Count,
                      std::int64_t RawDataBias, PeImageInfo &Image, std::string &Error) {
  // One check for the whole table up front covers every fixed-offset read in the loop, including
  // the unchecked At(). The product is taken in 64 bits.
  if (!View.Has(TableOffset, static_cast<std::uint64_t>(Count) * SectionHeaderSize)) {
    Error = "section table at " + Hex(TableOffset) + " with " + std::to_string(Count) +
            " entries runs past the end of the file (" + Hex(View.Size()) + " bytes)";
    return false;
  }
  Image.Sections.reserve(Count);
  for (std::size_t Index = 0; Index < Count; Index++) {
    const std::size_t Entry = TableOffset + Index * SectionHeaderSize;
    PeSection Section;
    Section.Name = SectionName(View.At(Entry));
    Section.VirtualSize = View.U32(Entry + 8);
    Section.VirtualAddress = View.U32(Entry + 12);
    Section.SizeOfRawData = View.U32(Entry + 16);
    const std::uint32_t StoredPointer = View.U32(Entry + 20);
    Section.Characteristics = View.U32(Entry + 36);
    // A section without raw data, such as one of zero-initialized data, may store any pointer: it
    // is ignored and PointerToRawData stays 0 instead of failing the range check.
    if (Section.SizeOfRawData != 0) {
      // Signed 64-bit arithmetic, because the bias is negative or zero for TE images and can push
      // a small stored pointer below 0. With StrippedSize 392 the bias is -352, so a stored 512
      // becomes 160, while a stored 300 becomes -52 and is rejected.
      const std::int64_t Pointer = static_cast<std::int64_t>(StoredPointer) + RawDataBias;
      if (Pointer < 0 || !View.Has(static_cast<std::uint64_t>(Pointer), Section.SizeOfRawData)) {
        // The message gives the pointer as stored in the header, before the bias, so it can be
        // matched against a dump of the section table.
        Error = "raw data of section " + std::to_string(Index) + " (\"" + Section.Name + "\") at " +
                Hex(StoredPointer) + "+" + Hex(Section.SizeOfRawData) + " lies outside the file (" +
                Hex(View.Size()) + " bytes)";
        return false;
      }
      Section.PointerToRawData = static_cast<std::uint32_t>(Pointer);
    }
    Image.Sections.push_back(std::move(Section));
  }
  return true;
}

// Every section must fit in SizeOfImage and lie above the headers.
bool CheckSectionPlacement(PeImageInfo &Image, std::string &Error) {
  for (std::size_t Index = 0; Index < Image.Sections.size(); Index++) {
    const PeSection &Section = Image.Sections[Index];
    // Takes the larger of both sizes, so file padding counts too: VirtualSize 3 with 0x200 raw
    // bytes at RVA 0x1000 must fit up to 0x1200.
    const std::uint64_t Extent = std::max(Section.VirtualSize, Section.SizeOfRawData);
    // The sum is formed in 64 bits; in 32 bits an address near 4 GiB would wrap to a small End and
    // pass.
    const std::uint64_t End = static_cast<std::uint64_t>(Section.VirtualAddress) + Extent;
    if (End > Image.SizeOfImage) {
      Error = "section " + std::to_string(Index) + " (\"" + Section.Name + "\") ends at RVA " +
              Hex(End) + ", past SizeOfImage " + Hex(Image.SizeOfImage);
      return false;
    }
    // Empty sections occupy nothing and so cannot overlap the headers, but the SizeOfImage test
    // above still applies to their address.
    if (Extent != 0 && Section.VirtualAddress < Image.SizeOfHeaders) {
      Error = "section " + std::to_string(Index) + " (\"" + Section.Name + "\") at RVA " +
              Hex(Section.VirtualAddress) + " overlaps the headers (" + Hex(Image.SizeOfHeaders) +
              " bytes)";
      return false;
    }
  }
  // An entry point of 0 stands for "none" and is accepted whatever SizeOfImage is; other values
  // must fall inside the image.
  if (Image.AddressOfEntryPoint >= Image.SizeOfImage && Image.AddressOfEntryPoint != 0) {
    Error = "entry point RVA " + Hex(Image.AddressOfEntryPoint) + " lies past SizeOfImage " +
            Hex(Image.SizeOfImage);
    return false;
  }
  return true;
}

PeParseResult ParsePe(const ByteView &View) {
  if (!View.Has(DosLfanewOffset, 4)) {
    return Fail(EFI_LOAD_ERROR, "DOS header truncated: " + Hex(View.Size()) + " bytes");
  }
  const std::uint32_t PeOffset = View.U32(DosLfanewOffset);
  if (!View.Has(PeOffset, 4 + CoffHeaderSize)) {
    return Fail(EFI_LOAD_ERROR, "PE header offset " + Hex(PeOffset) + " lies outside the file (" +
                                    Hex(View.Size()) + " bytes)");
  }
  if (View.U32(PeOffset) != PeSignature) {
    return Fail(EFI_LOAD_ERROR, "no PE signature at " + Hex(PeOffset));
  }
  const std::size_t Coff = PeOffset + 4;
  PeParseResult Result;
  PeImageInfo &Image = Result.Image;
  Image.Machine = View.U16(Coff);
  Image.FileCharacteristics = View.U16(Coff + 18);
  const std::uint16_t SectionCount = View.U16(Coff + 2);
  const std::uint16_t OptionalSize = View.U16(Coff + 16);
  const std::size_t Optional = Coff + CoffHeaderSize;
  if (OptionalSize < 2 || !View.Has(Optional, OptionalSize)) {
    return Fail(EFI_LOAD_ERROR, "optional header at " + Hex(Optional) + " of " + Hex(OptionalSize) +
                                    " bytes lies outside the file");
  }
  const std::uint16_t Magic = View.U16(Optional);
  std::size_t DirectoriesOffset = 0;
  if (Magic == Pe32Magic) {
    Image.Format = PeFormat::Pe32;
    DirectoriesOffset = Pe32DirectoriesOffset;
  } else if (Magic == Pe32PlusMagic) {
    Image.Format = PeFormat::Pe32Plus;
    DirectoriesOffset = Pe32PlusDirectoriesOffset;
  } else {
    return Fail(EFI_LOAD_ERROR, "unknown optional header magic " + Hex(Magic));
  }
  if (OptionalSize < DirectoriesOffset) {
    return Fail(EFI_LOAD_ERROR, "optional header of " + Hex(OptionalSize) +
                                    " bytes is shorter than its fixed part " +
                                    Hex(DirectoriesOffset));
  }
  Image.AddressOfEntryPoint = View.U32(Optional + 16);
  Image.ImageBase =
      Image.Format == PeFormat::Pe32 ? View.U32(Optional + 28) : View.U64(Optional + 24);
  Image.SectionAlignment = View.U32(Optional + 32);
  Image.FileAlignment = View.U32(Optional + 36);
  Image.SizeOfImage = View.U32(Optional + 56);
  Image.SizeOfHeaders = View.U32(Optional + 60);
  Image.CheckSumOffset = static_cast<std::uint32_t>(Optional + 64);
  Image.Subsystem = View.U16(Optional + 68);
  Image.DllCharacteristics = View.U16(Optional + 70);
  Image.NumberOfRvaAndSizes = View.U32(Optional + DirectoriesOffset - 4);
  // Only the directories that fit in the optional header are read; a count
  // beyond 16 or beyond the header is a corrupt header.
  const std::uint64_t DirectoryBytes = static_cast<std::uint64_t>(Image.NumberOfRvaAndSizes) * 8;
  if (Image.NumberOfRvaAndSizes > PeDirectoryCount ||
      DirectoriesOffset + DirectoryBytes > OptionalSize) {
    return Fail(EFI_LOAD_ERROR, "NumberOfRvaAndSizes " + std::to_string(Image.NumberOfRvaAndSizes) +
                                    " does not fit in the optional header");
  }
  for (std::size_t Index = 0; Index < Image.NumberOfRvaAndSizes; Index++) {
    const std::size_t Entry = Optional + DirectoriesOffset + Index * 8;
    Image.Directories[Index] = {View.U32(Entry), View.U32(Entry + 4)};
  }
  if (Image.NumberOfRvaAndSizes > PeDirectorySecurity) {
    Image.SecurityDirectoryOffset =
        static_cast<std::uint32_t>(Optional + DirectoriesOffset + PeDirectorySecurity * 8);
  }
  const std::size_t SectionTable = Optional + OptionalSize;
  Image.SizeOfHeadersInFile =
      static_cast<std::uint32_t>(SectionTable + SectionCount * SectionHeaderSize);
  if (Image.SizeOfHeaders > View.Size() || Image.SizeOfHeaders > Image.SizeOfImage) {
    return Fail(EFI_LOAD_ERROR,
                "SizeOfHeaders " + Hex(Image.SizeOfHeaders) + " exceeds the file or SizeOfImage");
  }
  if (Image.SizeOfHeadersInFile > Image.SizeOfHeaders) {
    return Fail(EFI_LOAD_ERROR, "section table ends at " + Hex(Image.SizeOfHeadersInFile) +
                                    ", past SizeOfHeaders " + Hex(Image.SizeOfHeaders));
  }
  std::string Error;
  if (!ReadSectionTable(View, SectionTable, SectionCount, 0, Image, Error) ||
      !CheckSectionPlacement(Image, Error)) {
    return Fail(EFI_LOAD_ERROR, Error);
  }
  return Result;
}

// The TE header has a fixed 40-byte layout with no alignments and no image size, so those
// alignments stay 0 and SizeOfImage is derived from the sections. The section table follows
// directly at offset 40.
PeParseResult ParseTe(const ByteView &View) {
  if (!View.Has(0, TeHeaderSize)) {
    return Fail(EFI_LOAD_ERROR, "TE header truncated: " + Hex(View.Size()) + " bytes");
  }
  PeParseResult Result;
  PeImageInfo &Image = Result.Image;
  Image.Format = PeFormat::Te;
  Image.Machine = View.U16(2);
  const std::uint8_t SectionCount = *View.At(4);
  Image.Subsystem = *View.At(5);
  Image.StrippedSize = View.U16(6);
  Image.AddressOfEntryPoint = View.U32(8);
  Image.ImageBase = View.U64(16);
  // The count is that of the two entries stored in a TE header, not an upper index: they are filed
  // under their PE indices 5 and 6 so that Directory() works alike for all formats.
  Image.NumberOfRvaAndSizes = 2;
  Image.Directories[PeDirectoryBaseRelocation] = {View.U32(24), View.U32(28)};
  Image.Directories[PeDirectoryDebug] = {View.U32(32), View.U32(36)};
  // Must come before SizeOfHeaders is computed and before layout, as both subtract TeHeaderSize
  // from StrippedSize and would wrap below 40.
  if (Image.StrippedSize < TeHeaderSize) {
    return Fail(EFI_LOAD_ERROR,
                "TE StrippedSize " + Hex(Image.StrippedSize) + " is smaller than the TE header");
  }
  // In memory the TE header sits where the last bytes of the stripped
  // headers were, so the original RVAs stay valid.
  Image.SizeOfHeadersInFile = static_cast<std::uint32_t>(TeHeaderSize + SectionCount * 40);
  // The 40 header bytes cancel out, leaving StrippedSize plus the section table. With StrippedSize
  // 392 and two sections this is 392 - 40 + 120 = 472, the RVA at which the original section table
  // ended.
  Image.SizeOfHeaders = Image.StrippedSize - TeHeaderSize + Image.SizeOfHeadersInFile;
  const std::int64_t Bias =
      static_cast<std::int64_t>(TeHeaderSize) - static_cast<std::int64_t>(Image.StrippedSize);
  std::string Error;
  if (!ReadSectionTable(View, TeHeaderSize, SectionCount, Bias, Image, Error)) {
    return Fail(EFI_LOAD_ERROR, Error);
  }
  // Starting from the headers gives an image without sections a nonzero size.
  std::uint64_t End = Image.SizeOfHeaders;
  for (const PeSection &Section : Image.Sections) {
    End = std::max<std::uint64_t>(End, static_cast<std::uint64_t>(Section.VirtualAddress) +
                                           std::max(Section.VirtualSize, Section.SizeOfRawData));
  }
  // Rounds up to a whole page with a mask, which relies on the page size being a power of two:
  // with 4 KiB pages 0x2008 becomes 0x3000 and 0x3000 stays.
  End = (End + EFI_PAGE_SIZE - 1) & ~static_cast<std::uint64_t>(EFI_PAGE_SIZE - 1);
  // Checked after rounding, since rounding alone can lift End over the 32-bit limit that
  // SizeOfImage can hold.
  if (End > UINT32_MAX) {
    return Fail(EFI_LOAD_ERROR, "TE sections extend past 4 GiB");
  }
  Image.SizeOfImage = static_cast<std::uint32_t>(End);
  // SizeOfImage was just derived from these sections, so for TE images this call really tests
  // overlap with the headers and the entry point.
  if (!CheckSectionPlacement(Image, Error)) {
    return Fail(EFI_LOAD_ERROR, Error);
  }
  return Result;
}

bool IsEfiSubsystem(std::uint16_t Subsystem) {
  return Subsystem == PeSubsystemEfiApplication || Subsystem == PeSubsystemEfiBootServiceDriver ||
         Subsystem == PeSubsystemEfiRuntimeDriver;
}

} // namespace

// Compares names exactly, case included, and returns the first match in table order when names
// repeat. The pointer refers into Sections and is invalid once that vector changes or the
// PeImageInfo is gone.
const PeSection *PeImageInfo::FindSection(std::string_view Name) const {
  for (const PeSection &Section : Sections) {
    if (Section.Name == Name) {
      return &Section;
    }
  }
  return nullptr;
}

// The first two bytes alone choose the parser. Files shorter than that are turned away first,
// because U16 would read them as 0 and hide the real reason.
PeParseResult ParsePeHeaders(std::span<const std::uint8_t> File) {
  const ByteView View(File);
  if (!View.Has(0, 2)) {
    return Fail(EFI_LOAD_ERROR, "file of " + std::to_string(File.size()) + " bytes is no image");
  }
  switch (View.U16(0)) {
  case DosSignature:
    return ParsePe(View);
  case TeSignature:
    return ParseTe(View);
  default:
    return Fail(EFI_LOAD_ERROR, "no MZ or VZ signature at offset 0");
  }
}

// The machine and subsystem tests run only on an image that parsed, so a malformed file reports
// EFI_LOAD_ERROR even if its machine type is foreign too. A rejected image is not returned along
// with EFI_UNSUPPORTED.
PeParseResult ParsePeImage(std::span<const std::uint8_t> File) {
  PeParseResult Result = ParsePeHeaders(File);
  if (!Result) {
    return Result;
  }
  if (Result.Image.Machine != PeMachineX64) {
    return Fail(EFI_UNSUPPORTED, "machine type " + Hex(Result.Image.Machine) + " is not x64");
  }
  if (!IsEfiSubsystem(Result.Image.Subsystem)) {
    return Fail(EFI_UNSUPPORTED,
                "subsystem " + std::to_string(Result.Image.Subsystem) + " is not an EFI subsystem");
  }
  return Result;
}

// Keep the cases in step with ImageDataTypeForSubsystem and IsEfiSubsystem; the default is not
// reached for images that ParsePeImage accepted.
EFI_MEMORY_TYPE ImageCodeTypeForSubsystem(std::uint16_t Subsystem) {
  switch (Subsystem) {
  case PeSubsystemEfiApplication:
    return EfiLoaderCode;
  case PeSubsystemEfiBootServiceDriver:
    return EfiBootServicesCode;
  case PeSubsystemEfiRuntimeDriver:
    return EfiRuntimeServicesCode;
  default:
    return EfiReservedMemoryType;
  }
}

EFI_MEMORY_TYPE ImageDataTypeForSubsystem(std::uint16_t Subsystem) {
  switch (Subsystem) {
  case PeSubsystemEfiApplication:
    return EfiLoaderData;
  case PeSubsystemEfiBootServiceDriver:
    return EfiBootServicesData;
  case PeSubsystemEfiRuntimeDriver:
    return EfiRuntimeServicesData;
  default:
    return EfiReservedMemoryType;
  }
}

EFI_STATUS LayOutPeImage(const PeImageInfo &Image, std::span<const std::uint8_t> File,
                         std::span<std::uint8_t> Memory) {
  // Tested before anything is written, so Memory is untouched when the call fails.
  if (Memory.size() < Image.SizeOfImage) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // Clears all of Memory, even beyond SizeOfImage, and must precede the copies: gaps between
  // sections, and tails without raw data, are never written again.
  std::fill(Memory.begin(), Memory.end(), std::uint8_t{0});
  // The parser has checked every range below against File and SizeOfImage;
  // the clamps only keep a hand-built PeImageInfo from overrunning.
  const std::size_t HeaderBytes = std::min<std::size_t>(Image.SizeOfHeadersInFile, File.size());
  // With StrippedSize 392 the TE header lands at 352, which puts the section table behind it at
  // 392, its RVA in the original image.
  const std::size_t HeaderTarget =
      Image.Format == PeFormat::Te ? Image.StrippedSize - TeHeaderSize : 0;
  if (HeaderTarget + HeaderBytes <= Memory.size()) {
    std::memcpy(Memory.data() + HeaderTarget, File.data(), HeaderBytes);
  }
  for (const PeSection &Section : Image.Sections) {
    // Copies no more than the section occupies in memory: 0x200 raw bytes with VirtualSize 3 give
    // 3 bytes, and the file padding is left out. A VirtualSize of 0 means that the raw size
    // counts.
    const std::size_t Length =
        std::min(Section.SizeOfRawData,
                 Section.VirtualSize == 0 ? Section.SizeOfRawData : Section.VirtualSize);
    // A section that does not fit is skipped rather than reported, so the result is still
    // EFI_SUCCESS. The sums are 64-bit to keep them from wrapping.
    if (Length == 0 ||
        Section.PointerToRawData + static_cast<std::uint64_t>(Length) > File.size() ||
        Section.VirtualAddress + static_cast<std::uint64_t>(Length) > Memory.size()) {
      continue;
    }
    std::memcpy(Memory.data() + Section.VirtualAddress, File.data() + Section.PointerToRawData,
                Length);
  }
  return EFI_SUCCESS;
}

} // namespace hostdxe
