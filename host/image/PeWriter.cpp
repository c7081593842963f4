// SPDX-License-Identifier: MIT
#include "host/image/PeWriter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace hostdxe {
namespace {

// Raw section data is padded to this unit in the file, while addresses in memory advance by
// SectionAlignment. File offsets and RVAs of a section therefore differ.
constexpr std::uint32_t FileAlignment = 0x200;
constexpr std::uint32_t SectionAlignment = 0x1000;
constexpr std::uint32_t PeHeaderOffset = 0x80;
constexpr std::size_t CoffHeaderSize = 20;
constexpr std::size_t SectionHeaderSize = 40;
constexpr std::size_t TeHeaderSize = 40;
constexpr std::uint16_t CharacteristicsExecutable = 0x0002;
constexpr std::uint16_t CharacteristicsLargeAddressAware = 0x0020;
constexpr std::uint16_t CharacteristicsMachine32Bit = 0x0100;
constexpr std::uint16_t DllCharacteristicsNxCompatible = 0x0100;
constexpr std::uint16_t DllCharacteristicsDynamicBase = 0x0040;

// Works for any nonzero alignment, not only powers of two: 0x1B0 becomes 0x200 for 0x200, and 0
// and exact multiples stay as they are. The 64-bit sum lets a result over 32 bits be detected and
// thrown instead of cut off.
std::uint32_t AlignUp(std::uint64_t Value, std::uint32_t Alignment) {
  const std::uint64_t Aligned = (Value + Alignment - 1) / Alignment * Alignment;
  if (Aligned > UINT32_MAX) {
    throw std::invalid_argument("PE image larger than 4 GiB");
  }
  return static_cast<std::uint32_t>(Aligned);
}

// Writes at any offset and in any order; the target grows with zeros as needed, so fields nobody
// writes read as 0. It goes through the vector itself, so WritePeImage may resize File between
// writes.
class ByteWriter {
public:
  explicit ByteWriter(std::vector<std::uint8_t> &Target) : Bytes(Target) {}
  void U8(std::size_t Offset, std::uint8_t Value) { Put(Offset, Value, 1); }
  void U16(std::size_t Offset, std::uint16_t Value) { Put(Offset, Value, 2); }
  void U32(std::size_t Offset, std::uint32_t Value) { Put(Offset, Value, 4); }
  void U64(std::size_t Offset, std::uint64_t Value) { Put(Offset, Value, 8); }
  void Raw(std::size_t Offset, std::span<const std::uint8_t> Data) {
    Grow(Offset + Data.size());
    std::copy(Data.begin(), Data.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(Offset));
  }

private:
  void Grow(std::size_t End) {
    if (Bytes.size() < End) {
      Bytes.resize(End, 0);
    }
  }
  void Put(std::size_t Offset, std::uint64_t Value, std::size_t Width) {
    Grow(Offset + Width);
    // Stores the low Width bytes, lowest first, on any host: 0x5A4D is written as 4D 5A.
    for (std::size_t Index = 0; Index < Width; Index++) {
      Bytes[Offset + Index] = static_cast<std::uint8_t>(Value >> (8 * Index));
    }
  }
  std::vector<std::uint8_t> &Bytes;
};

struct PlacedSection {
  // Points into the vector given to PlaceSections, which must outlive the placed sections and must
  // not be resized meanwhile.
  const PeSectionSpec *Spec;
  std::uint32_t VirtualAddress;
  std::uint32_t VirtualSize;
  std::uint32_t RawOffset;
  std::uint32_t RawSize;
};

// The sections to write: the caller's, then an optional ".reloc" holding one
// empty base relocation block (page 0, 8 bytes).
std::vector<PeSectionSpec> SectionsToWrite(const PeImageSpec &Spec) {
  // Works on a copy, so the caller's spec is unchanged. The relocation section is appended last,
  // and WritePeImage relies on that when it takes Placed.back() for its directory entry.
  std::vector<PeSectionSpec> Sections = Spec.Sections;
  if (Spec.AddRelocationSection) {
    PeSectionSpec Reloc;
    Reloc.Name = ".reloc";
    Reloc.Data = {0, 0, 0, 0, 8, 0, 0, 0};
    Reloc.Characteristics = PeSectionReadOnlyData | PeSectionDiscardable;
    Sections.push_back(std::move(Reloc));
  }
  // WriteSectionHeader copies names into an 8-byte field without checking, so longer ones have to
  // be stopped here.
  for (const PeSectionSpec &Section : Sections) {
    if (Section.Name.size() > 8) {
      throw std::invalid_argument("PE section name \"" + Section.Name + "\" exceeds 8 characters");
    }
  }
  return Sections;
}

// Advances two cursors, one for RVAs and one for file offsets. With HeadersSize 0x200, a 3-byte
// section gets RVA 0x1000 and file offset 0x200, and a following 8-byte one gets 0x2000 and 0x400.
// HeadersSize must already be a multiple of FileAlignment, or the offsets lose their alignment.
std::vector<PlacedSection> PlaceSections(const std::vector<PeSectionSpec> &Sections,
                                         std::uint32_t HeadersSize) {
  std::vector<PlacedSection> Placed;
  std::uint32_t VirtualAddress = AlignUp(HeadersSize, SectionAlignment);
  std::uint32_t RawOffset = HeadersSize;
  for (const PeSectionSpec &Section : Sections) {
    PlacedSection Entry{};
    Entry.Spec = &Section;
    Entry.VirtualAddress = VirtualAddress;
    // A VirtualSize below the data size is raised to it, so no data is cut off on loading; a
    // larger one asks for zero-filled space after the data.
    Entry.VirtualSize = std::max<std::uint32_t>(Section.VirtualSize,
                                                static_cast<std::uint32_t>(Section.Data.size()));
    Entry.RawSize = AlignUp(Section.Data.size(), FileAlignment);
    Entry.RawOffset = Entry.RawSize == 0 ? 0 : RawOffset;
    RawOffset += Entry.RawSize;
    // Counting at least 1 byte gives even an empty section a page of its own, so no two sections
    // share an address.
    VirtualAddress = AlignUp(static_cast<std::uint64_t>(VirtualAddress) +
                                 std::max<std::uint32_t>(Entry.VirtualSize, 1),
                             SectionAlignment);
    Placed.push_back(Entry);
  }
  return Placed;
}

void WriteSectionHeader(ByteWriter &Out, std::size_t Offset, const PlacedSection &Section) {
  // The zeroed buffer pads short names with NULs; a name of 8 characters fills it without a
  // terminator. Header bytes 24 to 35 are not written and keep the zeros of the header area.
  std::uint8_t Name[8] = {};
  std::memcpy(Name, Section.Spec->Name.data(), Section.Spec->Name.size());
  Out.Raw(Offset, Name);
  Out.U32(Offset + 8, Section.VirtualSize);
  Out.U32(Offset + 12, Section.VirtualAddress);
  Out.U32(Offset + 16, Section.RawSize);
  Out.U32(Offset + 20, Section.RawOffset);
  Out.U32(Offset + 36, Section.Spec->Characteristics);
}

// An explicit entry point is used as given. Otherwise it is the start of the first section with
// the 0x20 bit, the same bit SizesOf counts as code, and 0 when there is none.
std::uint32_t EntryPointOf(const PeImageSpec &Spec, const std::vector<PlacedSection> &Placed) {
  if (Spec.EntryPoint != 0) {
    return Spec.EntryPoint;
  }
  for (const PlacedSection &Section : Placed) {
    if ((Section.Spec->Characteristics & 0x20) != 0) {
      return Section.VirtualAddress;
    }
  }
  return 0;
}

// Sum of the code and data sections' sizes, for the optional header's
// informational fields.
void SizesOf(const std::vector<PlacedSection> &Placed, std::uint32_t &Code,
             std::uint32_t &InitializedData, std::uint32_t &BaseOfCode) {
  Code = InitializedData = BaseOfCode = 0;
  for (const PlacedSection &Section : Placed) {
    if ((Section.Spec->Characteristics & 0x20) != 0) {
      Code += Section.RawSize;
      // 0 can serve as "not set yet" because PlaceSections puts the first section behind the
      // headers, at RVA 0x1000 or higher. The sums use raw sizes, so a 3-byte code section counts
      // as 0x200.
      if (BaseOfCode == 0) {
        BaseOfCode = Section.VirtualAddress;
      }
    } else {
      InitializedData += Section.RawSize;
    }
  }
}

} // namespace

// Adds the file up as 16-bit little-endian words and then adds its length. For the bytes 01 02 03,
// with the checksum field elsewhere, this is 0x0201 + 0x0003 + 3 = 0x0207; an odd last byte counts
// as a word with a zero high byte.
std::uint32_t PeCheckSum(std::span<const std::uint8_t> File, std::uint32_t CheckSumOffset) {
  std::uint64_t Sum = 0;
  for (std::size_t Offset = 0; Offset < File.size(); Offset += 2) {
    // The field cannot be part of its own sum, so its two words are skipped whatever they hold.
    // This needs an even CheckSumOffset, since the loop steps by 2.
    if (Offset >= CheckSumOffset && Offset < static_cast<std::size_t>(CheckSumOffset) + 4) {
      continue;
    }
    std::uint32_t Word = File[Offset];
    if (Offset + 1 < File.size()) {
      Word |= static_cast<std::uint32_t>(File[Offset + 1]) << 8;
    }
    Sum += Word;
    // Carries out of the low 16 bits are added back in: 0xFFFF + 1 = 0x10000 folds to 1.
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return static_cast<std::uint32_t>((Sum & 0xFFFF) + File.size());
}

std::vector<std::uint8_t> WritePeImage(const PeImageSpec &Spec) {
  if (Spec.Format == PeFormat::Te) {
    throw std::invalid_argument("WritePeImage writes PE32 or PE32+; use WriteTeImage for TE");
  }
  const bool Plus = Spec.Format == PeFormat::Pe32Plus;
  const std::vector<PeSectionSpec> Sections = SectionsToWrite(Spec);
  // The fixed part plus 16 directories of 8 bytes: 112 + 128 = 240 for PE32+, 96 + 128 = 224 for
  // PE32.
  const std::size_t OptionalSize = Plus ? 240 : 224;
  const std::size_t Coff = PeHeaderOffset + 4;
  const std::size_t Optional = Coff + CoffHeaderSize;
  const std::size_t SectionTable = Optional + OptionalSize;
  // For PE32+ the table starts at 0x188, so three sections end at exactly 0x200 and a fourth
  // raises the header size to 0x400. The section count has to be final here, because the first raw
  // data begins at HeadersSize.
  const std::uint32_t HeadersSize =
      AlignUp(SectionTable + Sections.size() * SectionHeaderSize, FileAlignment);
  const std::vector<PlacedSection> Placed = PlaceSections(Sections, HeadersSize);

  std::vector<std::uint8_t> File(HeadersSize, 0);
  ByteWriter Out(File);
  Out.U16(0, 0x5A4D);
  Out.U32(0x3C, PeHeaderOffset);
  Out.U32(PeHeaderOffset, 0x00004550);

  Out.U16(Coff, Spec.Machine);
  Out.U16(Coff + 2, static_cast<std::uint16_t>(Placed.size()));
  Out.U16(Coff + 16, static_cast<std::uint16_t>(OptionalSize));
  Out.U16(Coff + 18, static_cast<std::uint16_t>(
                         CharacteristicsExecutable |
                         (Plus ? CharacteristicsLargeAddressAware : CharacteristicsMachine32Bit)));

  std::uint32_t CodeSize = 0, DataSize = 0, BaseOfCode = 0;
  SizesOf(Placed, CodeSize, DataSize, BaseOfCode);
  // The last section has the highest address, so its end rounded to SectionAlignment covers the
  // image. Without sections only the headers remain.
  const std::uint32_t SizeOfImage =
      Placed.empty() ? AlignUp(HeadersSize, SectionAlignment)
                     : AlignUp(static_cast<std::uint64_t>(Placed.back().VirtualAddress) +
                                   Placed.back().VirtualSize,
                               SectionAlignment);
  Out.U16(Optional, Plus ? 0x20B : 0x10B);
  Out.U8(Optional + 2, 2); // linker version 2.x
  Out.U32(Optional + 4, CodeSize);
  Out.U32(Optional + 8, DataSize);
  Out.U32(Optional + 16, EntryPointOf(Spec, Placed));
  Out.U32(Optional + 20, BaseOfCode);
  if (Plus) {
    Out.U64(Optional + 24, Spec.ImageBase);
  } else {
    // A PE32 base has 4 bytes, so only the low 32 bits of ImageBase are kept.
    Out.U32(Optional + 28, static_cast<std::uint32_t>(Spec.ImageBase));
  }
  Out.U32(Optional + 32, SectionAlignment);
  Out.U32(Optional + 36, FileAlignment);
  Out.U32(Optional + 56, SizeOfImage);
  Out.U32(Optional + 60, HeadersSize);
  Out.U16(Optional + 68, Spec.Subsystem);
  Out.U16(Optional + 70, DllCharacteristicsDynamicBase | DllCharacteristicsNxCompatible);
  const std::size_t Directories = Optional + (Plus ? 112 : 96);
  const std::size_t Stack = Optional + 72;
  // These four fields are 8 bytes wide in PE32+ and 4 in PE32. The 4 bytes between them and the
  // directory count are left at 0.
  if (Plus) {
    Out.U64(Stack, 0x100000);
    Out.U64(Stack + 8, 0x1000);
    Out.U64(Stack + 16, 0x100000);
    Out.U64(Stack + 24, 0x1000);
  } else {
    Out.U32(Stack, 0x100000);
    Out.U32(Stack + 4, 0x1000);
    Out.U32(Stack + 8, 0x100000);
    Out.U32(Stack + 12, 0x1000);
  }
  Out.U32(Directories - 4, static_cast<std::uint32_t>(PeDirectoryCount));
  if (Spec.AddRelocationSection) {
    const PlacedSection &Reloc = Placed.back();
    Out.U32(Directories + PeDirectoryBaseRelocation * 8, Reloc.VirtualAddress);
    // The directory records the 8 bytes of data, not the padded raw size of 0x200.
    Out.U32(Directories + PeDirectoryBaseRelocation * 8 + 4,
            static_cast<std::uint32_t>(Reloc.Spec->Data.size()));
  }

  for (std::size_t Index = 0; Index < Placed.size(); Index++) {
    WriteSectionHeader(Out, SectionTable + Index * SectionHeaderSize, Placed[Index]);
    if (Placed[Index].RawSize != 0) {
      Out.Raw(Placed[Index].RawOffset, Placed[Index].Spec->Data);
      // Raw() grows the file only to the end of the data; this pads it with zeros to the full raw
      // size, so the file holds all the bytes the section header promises.
      File.resize(
          std::max<std::size_t>(File.size(), Placed[Index].RawOffset + Placed[Index].RawSize));
    }
  }

  if (!Spec.CertificateTable.empty()) {
    // The certificates come after all section data, and their directory entry holds a file offset,
    // not an RVA. The recorded size includes the padding to 8 bytes: a 13-byte table is entered as
    // 16.
    const std::uint32_t CertOffset = AlignUp(File.size(), 8);
    File.resize(CertOffset, 0);
    Out.Raw(CertOffset, Spec.CertificateTable);
    File.resize(AlignUp(File.size(), 8), 0);
    Out.U32(Directories + PeDirectorySecurity * 8, CertOffset);
    Out.U32(Directories + PeDirectorySecurity * 8 + 4,
            static_cast<std::uint32_t>(File.size() - CertOffset));
  }
  // Has to stay the last write, since the sum covers headers, sections and certificates. Without
  // ComputeCheckSum the field remains 0.
  if (Spec.ComputeCheckSum) {
    Out.U32(Optional + 64, PeCheckSum(File, static_cast<std::uint32_t>(Optional + 64)));
  }
  return File;
}

std::vector<std::uint8_t> WriteTeImage(const PeImageSpec &Spec) {
  // Builds a PE32+ image first, whatever Format the spec names, and strips it. Certificates and
  // checksum are left out because the header fields that hold them are removed.
  PeImageSpec PeSpec = Spec;
  PeSpec.Format = PeFormat::Pe32Plus;
  PeSpec.CertificateTable.clear();
  PeSpec.ComputeCheckSum = false;
  const std::vector<std::uint8_t> Pe = WritePeImage(PeSpec);
  // Reading the image back yields the final header values and also validates the spec: an explicit
  // entry point past SizeOfImage, for example, ends in an exception here.
  const PeParseResult Parsed = ParsePeHeaders(Pe);
  if (!Parsed) {
    throw std::invalid_argument("TE image: " + Parsed.Error);
  }
  const PeImageInfo &Image = Parsed.Image;
  // The stripped part is everything before the section table.
  const std::size_t SectionTable =
      Image.SizeOfHeadersInFile - Image.Sections.size() * SectionHeaderSize;
  const std::uint16_t Stripped = static_cast<std::uint16_t>(SectionTable);

  std::vector<std::uint8_t> File(TeHeaderSize, 0);
  ByteWriter Out(File);
  Out.U16(0, 0x5A56);
  Out.U16(2, Image.Machine);
  Out.U8(4, static_cast<std::uint8_t>(Image.Sections.size()));
  // A TE header has a single byte each for the section count and the subsystem, so only the low 8
  // bits are stored.
  Out.U8(5, static_cast<std::uint8_t>(Image.Subsystem));
  Out.U16(6, Stripped);
  Out.U32(8, Image.AddressOfEntryPoint);
  Out.U64(16, Image.ImageBase);
  Out.U32(24, Image.Directories[PeDirectoryBaseRelocation].VirtualAddress);
  Out.U32(28, Image.Directories[PeDirectoryBaseRelocation].Size);
  // The section table and everything after it keep their bytes; only the
  // offsets the TE header stands for shift down by the stripped size.
  Out.Raw(TeHeaderSize, std::span(Pe).subspan(SectionTable));
  File.resize(Pe.size() - SectionTable + TeHeaderSize);
  return File;
}

PeSectionSpec ReturnSuccessCodeSection() {
  PeSectionSpec Text;
  Text.Name = ".text";
  // Writing eax also clears the upper half of rax on x64, so the full 64-bit return value is 0,
  // which is EFI_SUCCESS. The code uses no addresses and needs no relocation.
  Text.Data = {0x31, 0xC0, 0xC3}; // xor eax, eax; ret
  Text.Characteristics = PeSectionCode;
  return Text;
}

} // namespace hostdxe
