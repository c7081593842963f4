// SPDX-License-Identifier: MIT
#include "host/image/PeImage.h"

#include <gtest/gtest.h>

#include <functional>

#include "host/image/PeWriter.h"

namespace hostdxe {
namespace {

// Offsets in the writer's PE32+ layout: PE header at 0x80, COFF header after
// the signature, optional header after that, section table at 0x188.
constexpr std::size_t Coff = 0x84;
constexpr std::size_t Optional = Coff + 20;
// 240 is 112 bytes of fixed PE32+ fields plus 16 directories of 8 bytes. Each section header takes
// 40, so the second one, .data, starts at 0x1B0.
constexpr std::size_t SectionTable = Optional + 240;

// Writes little-endian whatever the host's byte order: 0x00F00000 is stored as 00 00 F0 00. The
// file does not grow, so Offset + 3 must be inside it.
void Put32(std::vector<std::uint8_t> &File, std::size_t Offset, std::uint32_t Value) {
  for (int Index = 0; Index < 4; Index++) {
    File[Offset + Index] = static_cast<std::uint8_t>(Value >> (8 * Index));
  }
}
void Put16(std::vector<std::uint8_t> &File, std::size_t Offset, std::uint16_t Value) {
  File[Offset] = static_cast<std::uint8_t>(Value);
  File[Offset + 1] = static_cast<std::uint8_t>(Value >> 8);
}

// The uniform 0x5A fill lets a test recognise .data by its first and last bytes.
PeImageSpec ApplicationSpec(PeFormat Format = PeFormat::Pe32Plus) {
  PeImageSpec Spec;
  Spec.Format = Format;
  Spec.Sections.push_back(ReturnSuccessCodeSection());
  Spec.Sections.push_back({".data", std::vector<std::uint8_t>(0x300, 0x5A), 0, PeSectionData});
  return Spec;
}

TEST(PeImage, ReadsEachFormat) {
  struct Case {
    const char *Name;
    std::vector<std::uint8_t> File;
    PeFormat Format;
  };
  const Case Cases[] = {
      {"PE32+", WritePeImage(ApplicationSpec()), PeFormat::Pe32Plus},
      {"PE32", WritePeImage(ApplicationSpec(PeFormat::Pe32)), PeFormat::Pe32},
      {"TE", WriteTeImage(ApplicationSpec()), PeFormat::Te},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    const PeParseResult Parsed = ParsePeImage(Each.File);
    ASSERT_TRUE(Parsed) << Parsed.Error;
    EXPECT_EQ(Parsed.Image.Format, Each.Format);
    EXPECT_EQ(Parsed.Image.Machine, PeMachineX64);
    EXPECT_EQ(Parsed.Image.Subsystem, PeSubsystemEfiApplication);
    ASSERT_NE(Parsed.Image.FindSection(".data"), nullptr);
    const PeSection &Data = *Parsed.Image.FindSection(".data");
    // PointerToRawData indexes the given file directly. A TE file's section headers still count
    // the stripped PE headers, so for that format the parser has to have adjusted the offset.
    EXPECT_EQ(Each.File[Data.PointerToRawData], 0x5A);
    EXPECT_EQ(Each.File[Data.PointerToRawData + 0x2FF], 0x5A);
  }
}

TEST(PeImage, MalformedHeadersAreLoadErrors) {
  struct Case {
    const char *Name;
    std::function<void(std::vector<std::uint8_t> &)> Corrupt;
  };
  // From the COFF header, 2 is the section count and 16 the optional header's size; in the
  // optional header, 16 is the entry point, 60 SizeOfHeaders and 108 the directory count. Values
  // near 4 GiB catch sums done in 32 bits: 0xFFFFFF00 plus 0x300 bytes of data wraps to 0x200,
  // which looks like a place inside the file.
  const Case Cases[] = {
      {"empty file", [](auto &F) { F.clear(); }},
      {"text file",
       [](auto &F) {
         F.assign({'h', 'e', 'l', 'l', 'o', '\n'});
       }},
      {"truncated in the DOS header", [](auto &F) { F.resize(0x30); }},
      {"truncated in the COFF header", [](auto &F) { F.resize(Coff + 10); }},
      {"truncated in the section table", [](auto &F) { F.resize(SectionTable + 50); }},
      {"truncated in the section data", [](auto &F) { F.resize(F.size() - 0x200); }},
      {"PE offset past the end", [](auto &F) { Put32(F, 0x3C, 0xFFFFFFF0); }},
      {"PE offset near 4 GiB", [](auto &F) { Put32(F, 0x3C, 0xFFFFFFFF); }},
      {"no PE signature", [](auto &F) { F[0x80] = 'X'; }},
      {"unknown optional magic", [](auto &F) { Put16(F, Optional, 0x107); }},
      {"optional header too short", [](auto &F) { Put16(F, Coff + 16, 0x40); }},
      {"optional header past the end", [](auto &F) { Put16(F, Coff + 16, 0xFFFF); }},
      {"too many data directories", [](auto &F) { Put32(F, Optional + 108, 17); }},
      {"SizeOfHeaders past the file", [](auto &F) { Put32(F, Optional + 60, 0x100000); }},
      {"section count past the headers", [](auto &F) { Put16(F, Coff + 2, 0xFFFF); }},
      {"section raw data outside the file",
       [](auto &F) { Put32(F, SectionTable + 40 + 20, 0xFFFFFF00); }},
      {"section raw size wraps around",
       [](auto &F) { Put32(F, SectionTable + 40 + 16, 0xFFFFFFFF); }},
      {"section past SizeOfImage", [](auto &F) { Put32(F, SectionTable + 12, 0x7FFFF000); }},
      {"section over the headers", [](auto &F) { Put32(F, SectionTable + 12, 0x100); }},
      {"entry point past SizeOfImage", [](auto &F) { Put32(F, Optional + 16, 0x00F00000); }},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // A new image for each case, so one corruption cannot hide or cause the next case's error.
    std::vector<std::uint8_t> File = WritePeImage(ApplicationSpec());
    Each.Corrupt(File);
    const PeParseResult Parsed = ParsePeImage(File);
    EXPECT_EQ(Parsed.Status, EFI_LOAD_ERROR);
    EXPECT_FALSE(Parsed.Error.empty());
  }
}

TEST(PeImage, MalformedTeHeadersAreLoadErrors) {
  const std::vector<std::uint8_t> Good = WriteTeImage(ApplicationSpec());
  // A TE header is 40 bytes long, so 30 cut it short.
  std::vector<std::uint8_t> Truncated(Good.begin(), Good.begin() + 30);
  EXPECT_EQ(ParsePeImage(Truncated).Status, EFI_LOAD_ERROR);
  std::vector<std::uint8_t> ShortStrip = Good;
  // Offset 6 is the stripped size. 8 is less than the 40-byte TE header that took the place of the
  // stripped bytes.
  Put16(ShortStrip, 6, 8);
  EXPECT_EQ(ParsePeImage(ShortStrip).Status, EFI_LOAD_ERROR);
  std::vector<std::uint8_t> ManySections = Good;
  // The section count is a single byte here; 255 headers would need 10200 bytes.
  ManySections[4] = 0xFF;
  EXPECT_EQ(ParsePeImage(ManySections).Status, EFI_LOAD_ERROR);
  std::vector<std::uint8_t> CutData(Good.begin(), Good.end() - 0x100);
  EXPECT_EQ(ParsePeImage(CutData).Status, EFI_LOAD_ERROR);
}

TEST(PeImage, OtherMachinesAndSubsystemsAreUnsupported) {
  // A well-formed image for another machine is unsupported and not a load error. ParsePeHeaders
  // accepts it, so the machine is judged by ParsePeImage and not while the headers are read.
  for (std::uint16_t Machine : {PeMachineI386, PeMachineAarch64, std::uint16_t{0x0EBC}}) {
    PeImageSpec Spec = ApplicationSpec();
    Spec.Machine = Machine;
    EXPECT_EQ(ParsePeImage(WritePeImage(Spec)).Status, EFI_UNSUPPORTED) << Machine;
    EXPECT_EQ(ParsePeImage(WriteTeImage(Spec)).Status, EFI_UNSUPPORTED) << Machine;
    EXPECT_TRUE(ParsePeHeaders(WritePeImage(Spec)));
  }
  // These lie outside 10 to 12, the EFI application and driver values: 2 and 3 are Windows GUI and
  // console programs, and 13 is an EFI ROM image.
  for (std::uint16_t Subsystem : {std::uint16_t{2}, std::uint16_t{3}, std::uint16_t{13}}) {
    PeImageSpec Spec = ApplicationSpec();
    Spec.Subsystem = Subsystem;
    EXPECT_EQ(ParsePeImage(WritePeImage(Spec)).Status, EFI_UNSUPPORTED) << Subsystem;
  }
}

// Applications get loader memory, boot drivers boot services memory and runtime drivers runtime
// memory, which has to survive ExitBootServices.
TEST(PeImage, CodeAndDataTypesFollowTheSubsystem) {
  EXPECT_EQ(ImageCodeTypeForSubsystem(10), EfiLoaderCode);
  EXPECT_EQ(ImageCodeTypeForSubsystem(11), EfiBootServicesCode);
  EXPECT_EQ(ImageCodeTypeForSubsystem(12), EfiRuntimeServicesCode);
  EXPECT_EQ(ImageDataTypeForSubsystem(10), EfiLoaderData);
  EXPECT_EQ(ImageDataTypeForSubsystem(11), EfiBootServicesData);
  EXPECT_EQ(ImageDataTypeForSubsystem(12), EfiRuntimeServicesData);
}

TEST(PeImage, LayOutNeedsRoomForTheWholeImage) {
  const std::vector<std::uint8_t> File = WritePeImage(ApplicationSpec());
  const PeParseResult Parsed = ParsePeImage(File);
  ASSERT_TRUE(Parsed);
  // One byte short of SizeOfImage, the exact boundary: the room needed is that of the image in
  // memory, not of the file.
  std::vector<std::uint8_t> Small(Parsed.Image.SizeOfImage - 1);
  EXPECT_EQ(LayOutPeImage(Parsed.Image, File, Small), EFI_BUFFER_TOO_SMALL);
}

} // namespace
} // namespace hostdxe
