// SPDX-License-Identifier: MIT
#include "host/image/NativeImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace hostdxe {
namespace {

constexpr std::size_t DirectoryImport = 1;
constexpr std::size_t DirectoryDelayImport = 13;
constexpr std::uint32_t SectionMemExecute = 0x20000000;
constexpr std::uint32_t SectionMemRead = 0x40000000;
constexpr std::uint32_t SectionMemWrite = 0x80000000;
constexpr std::uint16_t RelocationAbsolute = 0; // padding
constexpr std::uint16_t RelocationDir64 = 10;
constexpr std::size_t HostPage = 4096;
constexpr std::uint16_t FileRelocationsStripped = 0x0001;
constexpr std::uint16_t DllNxCompatible = 0x0100;
// A driver image is small; anything near this size is not one of ours.
constexpr std::uint32_t MaxNativeImageSize = 64u << 20;

std::string Hex(std::uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

NativeImageCheck Refuse(EFI_STATUS Status, std::string Error) {
  return {Status, std::move(Error)};
}

// The bytes a section occupies once loaded.
std::uint64_t LoadedSpan(const PeSection &Section) {
  // A VirtualSize of 0 falls back to the raw size, so such a section still counts as occupying its
  // file data.
  return Section.VirtualSize != 0 ? Section.VirtualSize : Section.SizeOfRawData;
}

const PeSection *SectionHolding(const PeImageInfo &Image, std::uint64_t Rva, std::uint64_t Size) {
  for (const PeSection &Section : Image.Sections) {
    // Size is compared with the span first so that the subtraction cannot wrap. With a section at
    // 0x1000 spanning 0x200, an 8-byte range may start at 0x11F8 at the latest, since 0x1F8 <=
    // 0x200 - 8.
    if (Rva >= Section.VirtualAddress && Size <= LoadedSpan(Section) &&
        Rva - Section.VirtualAddress <= LoadedSpan(Section) - Size) {
      return &Section;
    }
  }
  return nullptr;
}

NativeImageCheck CheckSections(const PeImageInfo &Image, std::span<const std::uint8_t> File) {
  if (Image.Sections.empty()) {
    return Refuse(EFI_LOAD_ERROR, "the image has no sections");
  }
  const std::uint64_t Alignment = Image.SectionAlignment;
  std::uint64_t End =
      (static_cast<std::uint64_t>(Image.SizeOfHeaders) + Alignment - 1) / Alignment * Alignment;
  for (const PeSection &Section : Image.Sections) {
    const std::string Name = "section " + Section.Name;
    // Page-aligned images (every one this project links) must keep their
    // alignment, since protections are given per page; images converted
    // from ELF pack small sections closer than they declare, which is
    // harmless once the sections do not overlap.
    if (Image.SectionAlignment >= HostPage &&
        Section.VirtualAddress % Image.SectionAlignment != 0) {
      return Refuse(EFI_LOAD_ERROR, Name + " at " + Hex(Section.VirtualAddress) +
                                        " is not aligned to " + Hex(Image.SectionAlignment));
    }
    if (Section.VirtualAddress < End) {
      return Refuse(EFI_LOAD_ERROR, Name + " at " + Hex(Section.VirtualAddress) +
                                        " overlaps the headers or the section before it");
    }
    End = Section.VirtualAddress + LoadedSpan(Section);
    if (End > Image.SizeOfImage) {
      return Refuse(EFI_LOAD_ERROR, Name + " ends at " + Hex(End) + ", past the image size " +
                                        Hex(Image.SizeOfImage));
    }
    if (static_cast<std::uint64_t>(Section.PointerToRawData) + Section.SizeOfRawData >
        File.size()) {
      return Refuse(EFI_LOAD_ERROR, Name + ": raw data past the end of the file");
    }
  }
  return {};
}

NativeImageCheck CheckEntry(const PeImageInfo &Image) {
  // A single byte is looked up: this proves where execution starts, not how much code follows.
  const PeSection *Code = SectionHolding(Image, Image.AddressOfEntryPoint, 1);
  if (Code == nullptr || (Code->Characteristics & SectionMemExecute) == 0) {
    return Refuse(EFI_LOAD_ERROR, "the entry point " + Hex(Image.AddressOfEntryPoint) +
                                      " is not inside an executable section");
  }
  return {};
}

std::uint16_t U16(const std::uint8_t *At) {
  return static_cast<std::uint16_t>(At[0] | At[1] << 8);
}
std::uint32_t U32(const std::uint8_t *At) {
  return static_cast<std::uint32_t>(At[0] | At[1] << 8 | At[2] << 16) |
         static_cast<std::uint32_t>(At[3]) << 24;
}

// The relocation directory's bytes in the file: its blocks are read from
// there, never from the mapped image, where earlier fix-ups may have
// changed them (a block may patch the header of the next). nullopt when
// the directory does not lie inside one section's raw data.
std::optional<std::span<const std::uint8_t>> RelocationBlocks(const PeImageInfo &Image,
                                                              std::span<const std::uint8_t> File) {
  const PeDataDirectory &Directory = Image.Directory(PeDirectoryBaseRelocation);
  const PeSection *Holder = SectionHolding(Image, Directory.VirtualAddress, Directory.Size);
  if (Holder == nullptr ||
      Directory.VirtualAddress - Holder->VirtualAddress + Directory.Size > Holder->SizeOfRawData) {
    return std::nullopt;
  }
  const std::uint64_t Offset =
      Holder->PointerToRawData +
      (static_cast<std::uint64_t>(Directory.VirtualAddress) - Holder->VirtualAddress);
  if (Offset > File.size() || Directory.Size > File.size() - Offset) {
    return std::nullopt;
  }
  return File.subspan(Offset, Directory.Size);
}

// Walks the base relocation blocks; each entry is checked for its kind and
// for its target lying inside a section.
NativeImageCheck CheckRelocations(const PeImageInfo &Image, std::span<const std::uint8_t> File) {
  const PeDataDirectory &Directory = Image.Directory(PeDirectoryBaseRelocation);
  if (Image.NumberOfRvaAndSizes <= PeDirectoryBaseRelocation || Directory.Size == 0) {
    // An image with no absolute address in it has nothing to fix up and
    // runs anywhere, unless its linker says the fix-ups were stripped.
    if ((Image.FileCharacteristics & FileRelocationsStripped) != 0) {
      return Refuse(EFI_UNSUPPORTED, "the image's base relocations were stripped: it could only "
                                     "run at " +
                                         Hex(Image.ImageBase));
    }
    return {};
  }
  const std::optional<std::span<const std::uint8_t>> Found = RelocationBlocks(Image, File);
  if (!Found) {
    return Refuse(EFI_LOAD_ERROR, "the relocation directory at " + Hex(Directory.VirtualAddress) +
                                      " is not inside a section's data");
  }
  const std::span<const std::uint8_t> Blocks = *Found;
  std::size_t At = 0;
  while (At + 8 <= Blocks.size()) {
    const std::uint32_t PageRva = U32(&Blocks[At]);
    const std::uint32_t BlockSize = U32(&Blocks[At + 4]);
    if (BlockSize < 8 || BlockSize > Blocks.size() - At || BlockSize % 2 != 0) {
      return Refuse(EFI_LOAD_ERROR,
                    "relocation block at " + Hex(At) + " has size " + Hex(BlockSize));
    }
    for (std::size_t Entry = At + 8; Entry + 2 <= At + BlockSize; Entry += 2) {
      const std::uint16_t Value = U16(&Blocks[Entry]);
      const std::uint16_t Kind = Value >> 12;
      const std::uint64_t Target = static_cast<std::uint64_t>(PageRva) + (Value & 0xFFF);
      if (Kind == RelocationAbsolute) {
        continue;
      }
      if (Kind != RelocationDir64) {
        return Refuse(EFI_UNSUPPORTED, "relocation of kind " + std::to_string(Kind) + " at " +
                                           Hex(Target) + " (only 64-bit absolute ones are run)");
      }
      if (SectionHolding(Image, Target, 8) == nullptr) {
        return Refuse(EFI_LOAD_ERROR,
                      "relocation at " + Hex(Target) + " points outside the image's sections");
      }
    }
    At += BlockSize;
  }
  return {};
}

// Visits the target of every 64-bit fix-up of an image CheckRelocations
// accepted, reading the blocks from the file.
template <typename Visit>
void ForEachRelocation(const PeImageInfo &Image, std::span<const std::uint8_t> File,
                       std::uint8_t *Base, Visit &&Apply) {
  const PeDataDirectory &Directory = Image.Directory(PeDirectoryBaseRelocation);
  if (Image.NumberOfRvaAndSizes <= PeDirectoryBaseRelocation || Directory.Size == 0) {
    return;
  }
  const std::span<const std::uint8_t> Blocks = *RelocationBlocks(Image, File);
  std::size_t At = 0;
  while (At + 8 <= Blocks.size()) {
    const std::uint32_t PageRva = U32(&Blocks[At]);
    const std::uint32_t BlockSize = U32(&Blocks[At + 4]);
    for (std::size_t Entry = At + 8; Entry + 2 <= At + BlockSize; Entry += 2) {
      const std::uint16_t Value = U16(&Blocks[Entry]);
      if (Value >> 12 == RelocationDir64) {
        Apply(Base + PageRva + (Value & 0xFFF));
      }
    }
    At += BlockSize;
  }
}

// Write or execute permission brings read permission with it, and a section with none of the three
// flags gets no access at all. Characteristics of 0x60000000, for example, give read and execute.
int ProtectionOf(const PeSection &Section) {
  int Protection = 0;
  if (Section.Characteristics & (SectionMemRead | SectionMemExecute | SectionMemWrite)) {
    Protection |= PROT_READ;
  }
  if (Section.Characteristics & SectionMemWrite) {
    Protection |= PROT_WRITE;
  }
  if (Section.Characteristics & SectionMemExecute) {
    Protection |= PROT_EXEC;
  }
  return Protection;
}

// Each page gets what the sections on it ask for, the headers and gaps
// read-only. With sections page-aligned (every image this project links)
// that is W^X per section; sections packed closer (an image converted from
// ELF, aligned to 512 bytes) can share a page of code and data, which then
// is both writable and executable.
void Protect(const PeImageInfo &Image, std::uint8_t *Base, std::size_t Length) {
  std::vector<int> Pages(Length / HostPage, PROT_READ);
  // An image that does not declare itself compatible with non-executable
  // data (the PE "NX compatible" flag) may write where it runs, as a
  // program converted from ELF with one section for everything does: its
  // sections are both writable and executable.
  const bool NxCompatible = (Image.DllCharacteristics & DllNxCompatible) != 0;
  for (const PeSection &Section : Image.Sections) {
    const std::uint64_t Span = LoadedSpan(Section);
    if (Span == 0) {
      continue;
    }
    const std::size_t First = Section.VirtualAddress / HostPage;
    const std::size_t Last = (Section.VirtualAddress + Span - 1) / HostPage;
    for (std::size_t Page = First; Page <= Last && Page < Pages.size(); ++Page) {
      Pages[Page] |= NxCompatible ? ProtectionOf(Section) : PROT_READ | PROT_WRITE | PROT_EXEC;
    }
  }
  for (std::size_t Page = 0; Page < Pages.size();) {
    std::size_t Run = Page + 1;
    while (Run < Pages.size() && Pages[Run] == Pages[Page]) {
      ++Run;
    }
    ::mprotect(Base + Page * HostPage, (Run - Page) * HostPage, Pages[Page]);
    Page = Run;
  }
}

} // namespace

NativeImageCheck CheckNativeImage(const PeImageInfo &Image, std::span<const std::uint8_t> File) {
  if (Image.Format != PeFormat::Pe32Plus || Image.Machine != PeMachineX64) {
    return Refuse(EFI_UNSUPPORTED, "only PE32+ images for x64 run natively");
  }
  for (std::size_t Index : {DirectoryImport, DirectoryDelayImport}) {
    if (Image.NumberOfRvaAndSizes > Index && Image.Directory(Index).Size != 0) {
      return Refuse(EFI_UNSUPPORTED, "the image has an import table: a driver image imports "
                                     "nothing, and nothing here could resolve it");
    }
  }
  if (Image.SectionAlignment == 0 || (Image.SectionAlignment & (Image.SectionAlignment - 1)) != 0) {
    return Refuse(EFI_UNSUPPORTED,
                  "section alignment " + Hex(Image.SectionAlignment) + " is not a power of two");
  }
  if (Image.SizeOfImage == 0 || Image.SizeOfImage > MaxNativeImageSize) {
    return Refuse(EFI_LOAD_ERROR, "image size " + Hex(Image.SizeOfImage) + " is out of range");
  }
  for (auto Check : {CheckSections, CheckRelocations}) {
    if (NativeImageCheck Result = Check(Image, File); !Result) {
      return Result;
    }
  }
  return CheckEntry(Image);
}

std::unique_ptr<NativeImage> NativeImage::Load(const PeImageInfo &Image,
                                               std::span<const std::uint8_t> File,
                                               NativeImageCheck &Check, NativeImagePages Pages) {
  Check = CheckNativeImage(Image, File);
  if (!Check) {
    return nullptr;
  }
  if (!Pages.Take) {
    Pages.Take = [](std::size_t Bytes) -> void * {
      void *Mapping =
          ::mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      return Mapping == MAP_FAILED ? nullptr : Mapping;
    };
    Pages.Give = [](void *Mapping, std::size_t Bytes) { ::munmap(Mapping, Bytes); };
  }
  const std::size_t Length = (Image.SizeOfImage + HostPage - 1) / HostPage * HostPage;
  void *Mapping = Pages.Take(Length);
  if (Mapping == nullptr) {
    Check = Refuse(EFI_OUT_OF_RESOURCES, "cannot map " + Hex(Length) + " bytes for the image");
    return nullptr;
  }
  // Laying the image out clears every page first, as pages of the
  // machine's memory come as they were left.
  auto *Base = static_cast<std::uint8_t *>(Mapping);
  LayOutPeImage(Image, File, std::span(Base, Length));
  const std::uint64_t Delta = reinterpret_cast<std::uintptr_t>(Base) - Image.ImageBase;
  ForEachRelocation(Image, File, Base, [Delta](std::uint8_t *Target) {
    std::uint64_t Value;
    std::memcpy(&Value, Target, 8);
    Value += Delta;
    std::memcpy(Target, &Value, 8);
  });
  Protect(Image, Base, Length);
  auto Entry = reinterpret_cast<NativeImageEntry>(Base + Image.AddressOfEntryPoint);
  return std::unique_ptr<NativeImage>(
      new NativeImage(Mapping, Length, Image.ImageBase, Entry, std::move(Pages)));
}

NativeImage::~NativeImage() {
  Source.Give(Memory, Length);
}

} // namespace hostdxe
