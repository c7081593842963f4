// SPDX-License-Identifier: MIT
//
// The shipped driver images, checked from their bytes, and the native
// loader's refusals of images it must not run.
#include <gtest/gtest.h>
#include <ostream>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/image/NativeImage.h"
#include "host/image/PeImage.h"

namespace hostdxe {
namespace {

// Reads built driver files from disk, checks their PE headers, and maps them into the test process
// to compare page protection and relocated addresses with what the headers ask for. Tests that
// need an unusual image load a good driver into a vector and patch it through PeLayout, so the
// file on disk never changes. MapImage is for images that must load, while the refusal cases call
// the loader themselves and compare its reason. Protection is read from /proc/self/maps, which
// ties these tests to Linux.
constexpr std::uint32_t SectionCode = 0x20;
constexpr std::uint32_t SectionExecute = 0x20000000;
constexpr std::uint32_t SectionWrite = 0x80000000;

// A missing file gives an empty vector and no error, so callers check for emptiness or let the
// parser reject it. The extra parentheses keep the iterators from being parsed as a function
// declaration.
std::vector<std::uint8_t> ReadDriverImage(const std::string &Name) {
  std::ifstream In(std::filesystem::path(HOSTDXE_DRIVER_DIRECTORY) / Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// The parameter is the driver's file name inside the build directory.
class ShippedDriverImage : public ::testing::TestWithParam<std::string> {};

TEST_P(ShippedDriverImage, IsAnX64BootServiceDriverWithNoImportsAndItsOwnRelocations) {
  const std::vector<std::uint8_t> File = ReadDriverImage(GetParam());
  // Fatal, so that a driver that was not built is reported as such and not as a parse error.
  ASSERT_FALSE(File.empty()) << GetParam() << " is not built";
  const PeParseResult Parsed = ParsePeImage(File);
  ASSERT_TRUE(Parsed) << Parsed.Error;
  const PeImageInfo &Image = Parsed.Image;

  EXPECT_EQ(Image.Format, PeFormat::Pe32Plus);
  EXPECT_EQ(Image.Machine, PeMachineX64);
  EXPECT_EQ(Image.Subsystem, PeSubsystemEfiBootServiceDriver);
  // Directories 1 and 13 must be empty because a driver has to bring all its code with it: it
  // reaches the firmware through the system table, not through imported symbols.
  EXPECT_EQ(Image.Directory(1).Size, 0u) << "import directory";
  EXPECT_EQ(Image.Directory(13).Size, 0u) << "delay-import directory";
  // The image is not mapped at its preferred base, so it needs relocations to run elsewhere.
  EXPECT_GT(Image.Directory(PeDirectoryBaseRelocation).Size, 0u) << "relocation directory";

  // Protection is set by page, so sections must start at least 4096 bytes apart to have their own.
  // The check is fatal also because the value is a divisor below.
  ASSERT_GE(Image.SectionAlignment, 4096u);
  bool EntryInCode = false;
  for (const PeSection &Section : Image.Sections) {
    EXPECT_EQ(Section.VirtualAddress % Image.SectionAlignment, 0u) << Section.Name;
    EXPECT_EQ(Section.PointerToRawData % Image.FileAlignment, 0u) << Section.Name;
    // Fails only when both bits are set; a section may be writable or executable alone.
    EXPECT_FALSE((Section.Characteristics & SectionWrite) &&
                 (Section.Characteristics & SectionExecute))
        << Section.Name << " is writable and executable";
    // The end is exclusive: a section at 0x1000 with size 0x200 holds an entry at 0x11FF but not
    // one at 0x1200.
    const bool Holds = Image.AddressOfEntryPoint >= Section.VirtualAddress &&
                       Image.AddressOfEntryPoint < Section.VirtualAddress + Section.VirtualSize;
    if (Holds) {
      // Stays false if no section holds the entry point, so an entry in the headers or in a gap
      // fails as well.
      EntryInCode = (Section.Characteristics & (SectionCode | SectionExecute)) != 0;
    }
  }
  EXPECT_TRUE(EntryInCode) << "entry point " << Image.AddressOfEntryPoint;
  const PeSection *Access = Image.FindSection(".hwio");
  ASSERT_NE(Access, nullptr) << "the access layer's section";
  EXPECT_NE(Access->Characteristics & SectionExecute, 0u);
  // Called a second time only to get the text for the failure message.
  EXPECT_TRUE(CheckNativeImage(Image, File)) << CheckNativeImage(Image, File).Error;
}

INSTANTIATE_TEST_SUITE_P(Drivers, ShippedDriverImage,
                         ::testing::Values("BootSelect.efi", "ImageVerify.efi"),
                         [](const auto &Info) {
                           // GoogleTest allows no dots in test names, so "BootSelect.efi" becomes
                           // "BootSelect".
                           return Info.param.substr(0, Info.param.find('.'));
                         });

// The protection each mapped section has in this process, from /proc/self/maps.
std::string ProtectionAt(const void *Address) {
  // Opened anew on each call, since the mappings change as images are loaded and released.
  std::ifstream Maps("/proc/self/maps");
  std::string Line;
  const auto Target = reinterpret_cast<std::uintptr_t>(Address);
  while (std::getline(Maps, Line)) {
    std::uintptr_t Begin = 0, End = 0;
    // Four permission letters and the terminator, which is what the %4s below can write at most.
    char Perms[5] = {};
    // All three fields must be read before they are compared. The end address of a mapping is
    // exclusive.
    if (std::sscanf(Line.c_str(), "%lx-%lx %4s", &Begin, &End, Perms) == 3 && Target >= Begin &&
        Target < End) {
      return Perms;
    }
  }
  // Callers compare the first three letters; "unm" never equals a permission string, so an
  // unmapped address fails the test.
  return "unmapped";
}

// Maps File as the host maps an image it runs; nullptr (and a failure)
// when the bytes are refused.
std::unique_ptr<NativeImage> MapImage(const std::vector<std::uint8_t> &File,
                                      PeParseResult &Parsed) {
  // Parsed is an output, because callers go on to compare the mapping with the headers it came
  // from.
  Parsed = ParsePeImage(File);
  if (!Parsed) {
    ADD_FAILURE() << Parsed.Error;
    return nullptr;
  }
  // Receives the status and text of a refusal; Load itself then gives back a null pointer.
  NativeImageCheck Check;
  std::unique_ptr<NativeImage> Image = NativeImage::Load(Parsed.Image, File, Check);
  if (Image == nullptr) {
    ADD_FAILURE() << Check.Error;
  }
  return Image;
}

// Compares the live mapping with the headers: base, entry, protection of each section, and one
// relocated address.
TEST(NativeImage, MapsTheImageRelocatedWithEachSectionProtectedByItsCharacteristics) {
  const std::vector<std::uint8_t> File = ReadDriverImage("BootSelect.efi");
  PeParseResult Parsed;
  std::unique_ptr<NativeImage> Image = MapImage(File, Parsed);
  ASSERT_NE(Image, nullptr);
  const auto *Base = static_cast<const std::uint8_t *>(Image->Base());
  // If the image landed on its preferred base the relocation delta would be zero, and the address
  // check at the end would prove nothing.
  EXPECT_NE(reinterpret_cast<std::uintptr_t>(Base), Parsed.Image.ImageBase);
  EXPECT_EQ(reinterpret_cast<const std::uint8_t *>(Image->Entry()),
            Base + Parsed.Image.AddressOfEntryPoint);
  for (const PeSection &Section : Parsed.Image.Sections) {
    const std::string Protection = ProtectionAt(Base + Section.VirtualAddress);
    const bool Write = (Section.Characteristics & SectionWrite) != 0;
    const bool Execute = (Section.Characteristics & SectionExecute) != 0;
    // A section with only the execute bit is expected as "r-x". The fourth letter of the map entry
    // tells private from shared and is cut off.
    EXPECT_EQ(Protection.substr(0, 3),
              std::string("r") + (Write ? "w" : "-") + (Execute ? "x" : "-"))
        << Section.Name;
  }
  // Every 64-bit address the relocations name now points into the mapping:
  // the first one of the first block is enough to show the delta applied.
  const PeDataDirectory &Relocations = Parsed.Image.Directory(PeDirectoryBaseRelocation);
  // A relocation block starts with a four-byte page RVA and a four-byte size; its 16-bit entries
  // begin at offset 8.
  std::uint32_t PageRva = 0;
  std::uint16_t Entry = 0;
  std::memcpy(&PageRva, Base + Relocations.VirtualAddress, 4);
  std::memcpy(&Entry, Base + Relocations.VirtualAddress + 8, 2);
  // The top four bits are the type, where 10 is a 64-bit address, and the low twelve are the
  // offset in the page. An entry of 0xA123 means the eight bytes at page RVA plus 0x123.
  ASSERT_EQ(Entry >> 12, 10);
  std::uint64_t Target = 0;
  std::memcpy(&Target, Base + PageRva + (Entry & 0xFFF), 8);
  EXPECT_GE(Target, reinterpret_cast<std::uintptr_t>(Base));
  EXPECT_LT(Target, reinterpret_cast<std::uintptr_t>(Base) + Image->Size());
}

// Offsets in a PE32+ file, found from its own headers.
struct PeLayout {
  // A reference, so edits made through the layout change the caller's file bytes, and the vector
  // must outlive this object.
  std::vector<std::uint8_t> &File;
  // The offset at 0x3C leads to the four-byte PE signature, which a 20-byte file header follows.
  // With 0x80 stored there, the optional header is at 0x98.
  std::size_t Optional() const {
    std::uint32_t Lfanew;
    std::memcpy(&Lfanew, &File[0x3C], 4);
    return Lfanew + 4 + 20;
  }
  // In PE32+ the data directories begin 112 bytes into the optional header, with eight bytes each:
  // an RVA, then a size. Index 5, the relocations, is therefore at 152.
  std::size_t Directory(unsigned Index) const { return Optional() + 112 + 8 * Index; }
  // The section table follows the optional header, whose size is stored 16 bytes into the file
  // header. Each section header takes 40 bytes.
  std::size_t Section(unsigned Index) const {
    std::uint16_t OptionalSize;
    std::memcpy(&OptionalSize, &File[Optional() - 20 + 16], 2);
    return Optional() + OptionalSize + 40 * Index;
  }
  // Copies the bytes because the offset need not be aligned for a direct 32-bit read.
  std::uint32_t U32(std::size_t At) const {
    std::uint32_t Value;
    std::memcpy(&Value, &File[At], 4);
    return Value;
  }
  void Set32(std::size_t At, std::uint32_t Value) { std::memcpy(&File[At], &Value, 4); }
  // The file offset of an RVA inside the section that holds it.
  std::size_t FileOffset(std::uint32_t Rva) const {
    // The loop ends only on a match, so Rva must lie within the file data of some section.
    for (unsigned Index = 0;; ++Index) {
      const std::uint32_t Va = U32(Section(Index) + 12), Size = U32(Section(Index) + 16);
      if (Rva >= Va && Rva < Va + Size) {
        // For a section at RVA 0x3000 whose data starts at file offset 0x1400, RVA 0x3010 gives
        // 0x1410.
        return U32(Section(Index) + 20) + (Rva - Va);
      }
    }
  }
};

// Clears the compatibility bit in a good driver and expects all sections to be mapped readable,
// writable and executable, whatever their own characteristics say.
TEST(NativeImage, AnImageThatIsNotNxCompatibleMayWriteWhereItRuns) {
  std::vector<std::uint8_t> File = ReadDriverImage("ImageVerify.efi");
  ASSERT_FALSE(File.empty());
  PeLayout Layout{File};
  // The 16-bit field starts at offset 70 in little-endian order, so bit 0x0100 is the lowest bit
  // of byte 71.
  File[Layout.Optional() + 71] &= ~0x01; // IMAGE_DLLCHARACTERISTICS_NX_COMPAT (0x0100)
  PeParseResult Parsed;
  std::unique_ptr<NativeImage> Image = MapImage(File, Parsed);
  ASSERT_NE(Image, nullptr);
  const auto *Base = static_cast<const std::uint8_t *>(Image->Base());
  for (const PeSection &Section : Parsed.Image.Sections) {
    EXPECT_EQ(ProtectionAt(Base + Section.VirtualAddress).substr(0, 3), "rwx") << Section.Name;
  }
}

// A relocation block may patch the header of the block after it: the
// blocks are read from the file, so the later ones still apply as written.
TEST(NativeImage, ARelocationBlockThatPatchesTheNextBlocksHeaderDoesNotChangeTheFixUps) {
  std::vector<std::uint8_t> File = ReadDriverImage("ImageVerify.efi");
  ASSERT_FALSE(File.empty());
  PeLayout Layout{File};
  const std::uint32_t Directory = Layout.U32(Layout.Directory(5));
  const std::size_t First = Layout.FileOffset(Directory);
  const std::uint32_t FirstSize = Layout.U32(First + 4);
  // Requires room for a second block header after the first block, because the rest of the test
  // depends on there being one.
  ASSERT_LT(FirstSize + 8, Layout.U32(Layout.Directory(5) + 4)) << "one relocation block only";
  const std::uint32_t Second = Directory + FirstSize;
  // Aims the first block at the page that holds the second block's header.
  Layout.Set32(First, Second & ~0xFFFu);
  // An entry of zero has type 0, which does nothing. This removes the block's real fix-ups before
  // one is put in their place.
  for (std::size_t Entry = First + 8; Entry < First + FirstSize; Entry += 2) {
    File[Entry] = File[Entry + 1] = 0; // padding
  }
  // Writes one little-endian entry of type 10 with the low twelve bits of Second as its offset. If
  // Second is 0x5034, the page is 0x5000 and the bytes are 0x34 and 0xA0, so the fix-up hits the
  // second block's page RVA and size.
  File[First + 8] = static_cast<std::uint8_t>(Second & 0xFF);
  File[First + 9] = static_cast<std::uint8_t>(0xA0 | ((Second >> 8) & 0x0F));
  PeParseResult Parsed;
  std::unique_ptr<NativeImage> Image = MapImage(File, Parsed);
  ASSERT_NE(Image, nullptr);
  const auto *Base = static_cast<const std::uint8_t *>(Image->Base());
  // The second block's first fix-up, as the file has it, points into the image.
  const std::size_t SecondAt = Layout.FileOffset(Second);
  // Taken from the file, because the copy of this header in the mapping is the one the first block
  // altered.
  const std::uint32_t PageRva = Layout.U32(SecondAt);
  std::uint16_t Entry = 0;
  std::memcpy(&Entry, &File[SecondAt + 8], 2);
  ASSERT_EQ(Entry >> 12, 10);
  std::uint64_t Target = 0;
  // Lies within the mapping only if the second block was applied with the page RVA from the file.
  std::memcpy(&Target, Base + PageRva + (Entry & 0xFFF), 8);
  EXPECT_GE(Target, reinterpret_cast<std::uintptr_t>(Base));
  EXPECT_LT(Target, reinterpret_cast<std::uintptr_t>(Base) + Image->Size());
}

// One way to damage a good driver, paired with words the refusal must contain.
struct BadImage {
  const char *Name;
  // Edits the file bytes in place through the layout, before they are parsed.
  std::function<void(PeLayout &)> Spoil;
  const char *Reason; // part of the refusal's text
};

// The case by name, where a test run lists it.
void PrintTo(const BadImage &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class NativeImageRefusal : public ::testing::TestWithParam<BadImage> {};

// Gives every case a fresh copy of the driver, damages it and accepts a refusal from either the
// header parser or the loader. Only the loader's text is compared with Reason.
TEST_P(NativeImageRefusal, IsRefusedWithAStatusAndItsReasonBeforeAnythingIsMapped) {
  std::vector<std::uint8_t> File = ReadDriverImage("ImageVerify.efi");
  ASSERT_FALSE(File.empty());
  PeLayout Layout{File};
  GetParam().Spoil(Layout);
  const PeParseResult Parsed = ParsePeImage(File);
  if (!Parsed) {
    // The header reader already refuses some of them, with its own reason.
    EXPECT_EQ(Parsed.Status, EFI_LOAD_ERROR) << Parsed.Error;
    return;
  }
  NativeImageCheck Check;
  EXPECT_EQ(NativeImage::Load(Parsed.Image, File, Check), nullptr);
  EXPECT_TRUE(EFI_ERROR(Check.Status));
  // Matches a part of the text, so the rest of the message may name sections or values.
  EXPECT_NE(Check.Error.find(GetParam().Reason), std::string::npos) << Check.Error;
}

// The section cases write at fixed places in a section header: 8 is the virtual size, 12 the
// virtual address and 20 the file offset of the data. Offset 16 of the optional header is the
// entry point.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativeImageRefusal,
    ::testing::Values(
        BadImage{"ImportTable",
                 [](PeLayout &L) {
                   // Points the import directory at the second section's address and gives it a
                   // size, so that it counts as present; the contents there do not matter.
                   L.Set32(L.Directory(1), L.U32(L.Section(1) + 12));
                   L.Set32(L.Directory(1) + 4, 40);
                 },
                 "import table"},
        BadImage{"RelocationBlockPastTheDirectory",
                 [](PeLayout &L) {
                   const std::size_t Block = L.FileOffset(L.U32(L.Directory(5)));
                   // The block's size field, now far larger than the directory that contains the
                   // block.
                   L.Set32(Block + 4, 0x7FFFFFF0);
                 },
                 "has size"},
        BadImage{"RelocationOutsideTheImage",
                 [](PeLayout &L) {
                   const std::size_t Block = L.FileOffset(L.U32(L.Directory(5)));
                   // The block's page RVA, moved far beyond the image while its size and entries
                   // stay as they were.
                   L.Set32(Block, 0x7FFFF000);
                 },
                 "outside the image"},
        BadImage{"RelocationsStripped",
                 [](PeLayout &L) {
                   // Empties the relocation directory by its size and also sets the stripped flag,
                   // which sits 18 bytes into the file header, so the two agree.
                   L.Set32(L.Directory(5) + 4, 0);
                   L.File[L.Optional() - 20 + 18] |= 0x01; // IMAGE_FILE_RELOCS_STRIPPED
                 },
                 "relocations were stripped"},
        BadImage{"OverlappingSections",
                 [](PeLayout &L) { L.Set32(L.Section(1) + 12, L.U32(L.Section(0) + 12)); },
                 "overlaps"},
        BadImage{"SectionDataPastTheFile",
                 [](PeLayout &L) { L.Set32(L.Section(1) + 20, 0x7FFFF000); }, "past the end"},
        BadImage{"SectionPastTheImage", [](PeLayout &L) { L.Set32(L.Section(1) + 8, 0x40000000); },
                 "past the image"},
        BadImage{"EntryOutsideTheImage",
                 [](PeLayout &L) { L.Set32(L.Optional() + 16, 0x7FFFFFF0); }, "entry point"},
        BadImage{"EntryInData",
                 [](PeLayout &L) { L.Set32(L.Optional() + 16, L.U32(L.Section(2) + 12)); },
                 "entry point"},
        BadImage{"MisalignedSection",
                 [](PeLayout &L) { L.Set32(L.Section(1) + 12, L.U32(L.Section(1) + 12) + 8); },
                 "not aligned"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace hostdxe
