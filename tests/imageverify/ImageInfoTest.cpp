// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "host/image/PeWriter.h"
#include "imageverify/ImageInfo.h"
#include "tests/imageverify/support/PeFixture.h"
#include "tests/imageverify/support/VerifierFixture.h"

namespace hostdxe::testing {
namespace {

// Checks how PE and TE headers are parsed into an IMAGE_INFO_RECORD, and how the read callbacks
// keep to their bounds. Read first announces the image through BeginImageVerification, because
// BoundedImageRead checks against those bounds, and then lets ReadImageInfo fetch the headers
// through that callback. Malformed images are made by patching single fields of a built one, so a
// refusal can be tied to one field.
class ImageInfo : public VerifierFixture {
protected:
  EFI_STATUS Read(std::vector<std::uint8_t> &Image, IMAGE_INFO_RECORD &Record) {
    BeginImageVerification(Image.data(), Image.size());
    Record = {};
    Record.Handle = Image.data();
    Record.Read = BoundedImageRead;
    return ReadImageInfo(&Record);
  }
};

// A TE image: 40-byte header, one section, the headers stripped to 0x80.
std::vector<std::uint8_t> TeImage() {
  std::vector<std::uint8_t> Image(0x400, 0);
  Image[0] = 'V';
  Image[1] = 'Z';
  PutUint16(Image, 2, 0x8664);
  Image[4] = 1;                // sections
  Image[5] = 11;               // boot-service driver
  PutUint16(Image, 6, 0x1B8);  // stripped size
  PutUint32(Image, 12, 0x200); // BaseOfCode
  // ImageBase is a 64-bit field; its upper half stays zero from the buffer's initial fill.
  PutUint32(Image, 16, 0x10000000);
  // The section: VirtualAddress and PointerToRawData before stripping.
  PutUint32(Image, 40 + 8, 0x100);
  // File offsets in a TE section still count the stripped bytes: a raw pointer of 0x200 lies at
  // 0x200 - 0x1B8 + 40 = 0x70 in the file.
  PutUint32(Image, 40 + 12, 0x200);
  PutUint32(Image, 40 + 16, 0x100);
  PutUint32(Image, 40 + 20, 0x200);
  return Image;
}

TEST_F(ImageInfo, ReadsPeAndTeHeaders) {
  auto Pe = PeFixture{}.Build();
  IMAGE_INFO_RECORD Record;
  ASSERT_EQ(Read(Pe, Record), EFI_SUCCESS);
  EXPECT_FALSE(Record.IsTe);
  EXPECT_EQ(Record.ImageType, 10);
  EXPECT_EQ(Record.ImageAddress, 0x10000000u);
  EXPECT_EQ(Record.PeHeaderOffset, FixtureNtOffset);

  auto Te = TeImage();
  ASSERT_EQ(Read(Te, Record), EFI_SUCCESS);
  EXPECT_TRUE(Record.IsTe);
  EXPECT_EQ(Record.ImageType, 11);
  // Stripping removes 0x1B8 bytes and adds a 40-byte TE header, so the headers shrink to 0x70 and
  // the address moves up by 0x190, to 0x10000190.
  EXPECT_EQ(Record.SizeOfHeaders, 0x200u - 0x1B8u + 40u);
  EXPECT_EQ(Record.ImageAddress, 0x10000000u + 0x1B8u - 40u);
}

TEST_F(ImageInfo, ReadsTheHostPeWriterImages) {
  // Ties the parser to the host's own image writer, so that the two cannot drift apart unnoticed.
  PeImageSpec Spec;
  Spec.Sections = {ReturnSuccessCodeSection()};
  Spec.Subsystem = 11;
  auto Image = WritePeImage(Spec);
  IMAGE_INFO_RECORD Record;
  ASSERT_EQ(Read(Image, Record), EFI_SUCCESS);
  EXPECT_EQ(Record.ImageType, 11);
  EXPECT_EQ(Record.ImageAddress, Spec.ImageBase);
}

TEST_F(ImageInfo, AcceptsOnlyTheFirmwareMachines) {
  // In PE terms the accepted machines are x64, IA-32, EBC and AArch64; Arm Thumb, 64-bit RISC-V
  // and zero are refused.
  const std::pair<std::uint16_t, EFI_STATUS> Machines[] = {
      {0x8664, EFI_SUCCESS},    {0x014C, EFI_SUCCESS},     {0x0EBC, EFI_SUCCESS},
      {0xAA64, EFI_SUCCESS},    {0x01C2, EFI_UNSUPPORTED}, {0x5064, EFI_UNSUPPORTED},
      {0x0000, EFI_UNSUPPORTED}};
  for (auto [Machine, Status] : Machines) {
    PeFixture Fixture;
    Fixture.Machine = Machine;
    auto Image = Fixture.Build();
    IMAGE_INFO_RECORD Record;
    EXPECT_EQ(Read(Image, Record), Status) << std::hex << Machine;
  }
}

TEST_F(ImageInfo, RefusesMalformedHeaders) {
  PeFixture Signed;
  // The certificate gives the security directory a table to describe, which the two certificate
  // cases then move out of range.
  Signed.Certificate.assign(0x40, 0);
  auto Base = Signed.Build();
  const std::uint32_t Optional = FixtureOptionalHeaderOffset();
  const std::uint32_t Security = FixtureSecurityEntryOffset(true);
  // The section table follows 112 bytes of fixed PE32+ fields and 16 data directories of 8 bytes
  // each.
  const std::uint32_t Section = Optional + 112 + 128;
  struct Case {
    const char *Label;
    std::uint32_t Offset;
    std::uint32_t Value;
    int Width;
  };
  // The sizes and offsets near 4 GiB target 32-bit wraparound: 0xFFFFFFF0 plus a 0x40-byte table
  // would come to 0x30 and look in range. The optional header case writes 0xF8 where 112 + 128 =
  // 0xF0 is consistent.
  const Case Cases[] = {
      {"no PE signature", FixtureNtOffset, 0x4550 + 1, 4},
      {"e_lfanew beyond the file", 60, 0x7FFFFFF0, 4},
      {"bad magic", Optional, 0x107, 2},
      {"17 data directories", Optional + 108, 17, 4},
      {"optional header size not matching the directories", FixtureNtOffset + 20, 0xF8, 2},
      {"huge NumberOfSections", FixtureNtOffset + 6, 0xFFFF, 2},
      {"SizeOfHeaders not below SizeOfImage", Optional + 60, 0x100000, 4},
      {"SizeOfHeaders inside the section table", Optional + 60, Section + 8, 4},
      {"certificate table beyond the file", Security, 0x100000, 4},
      {"certificate table past 4 GiB", Security, 0xFFFFFFF0, 4},
      {"section raw data beyond the file", Section + 16, 0x100000, 4},
      {"section raw data past 4 GiB", Section + 20, 0xFFFFFF00, 4},
      {"section before the headers", Section + 20, 0x10, 4},
  };
  for (const auto &Entry : Cases) {
    auto Image = Base;
    if (Entry.Width == 4) {
      PutUint32(Image, Entry.Offset, Entry.Value);
    } else {
      // A 4-byte write here would also overwrite the neighbouring field and blur which one caused
      // the refusal.
      PutUint16(Image, Entry.Offset, static_cast<std::uint16_t>(Entry.Value));
    }
    IMAGE_INFO_RECORD Record;
    EXPECT_TRUE(EFI_ERROR(Read(Image, Record))) << Entry.Label;
  }
  auto Te = TeImage();
  PutUint16(Te, 6, 40); // stripped size not above the TE header
  IMAGE_INFO_RECORD Record;
  EXPECT_EQ(Read(Te, Record), EFI_UNSUPPORTED);
}

TEST_F(ImageInfo, BoundedReadStaysInsideTheImage) {
  std::vector<std::uint8_t> Image(100, 7);
  BeginImageVerification(Image.data(), Image.size());
  std::uint8_t Out[128];
  struct Case {
    UINTN Offset;
    UINTN Size;
    EFI_STATUS Status;
  };
  // The offset must lie below the image size even for an empty read, so {100, 0} fails. The last
  // three cases would slip through if the sum wrapped at 32 bits, the offset were cut to 32 bits,
  // or 1 + ~0 wrapped to 0.
  const Case Cases[] = {
      {0, 100, EFI_SUCCESS},
      {99, 1, EFI_SUCCESS},
      {100, 0, EFI_INVALID_PARAMETER},
      {99, 2, EFI_INVALID_PARAMETER},
      {0, 101, EFI_INVALID_PARAMETER},
      {0xFFFFFFFF, 1, EFI_INVALID_PARAMETER},
      {1ULL << 40, 1, EFI_INVALID_PARAMETER},
      {1, ~0ULL, EFI_INVALID_PARAMETER},
  };
  for (const auto &Entry : Cases) {
    // The size is passed by pointer, so each call gets its own copy rather than the table's value.
    UINTN Size = Entry.Size;
    EXPECT_EQ(BoundedImageRead(Image.data(), Entry.Offset, &Size, Out), Entry.Status)
        << Entry.Offset << "+" << Entry.Size;
  }
  UINTN Size = 1;
  EXPECT_EQ(BoundedImageRead(nullptr, 0, &Size, Out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BoundedImageRead(Image.data(), 0, nullptr, Out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BoundedImageRead(Image.data(), 0, &Size, nullptr), EFI_INVALID_PARAMETER);
  // The buffer's own 10-byte limit governs here, although the vector behind it holds 100 bytes: 11
  // bytes are refused and 10 are read.
  IMAGE_BUFFER Buffer = {Image.data(), 10};
  Size = 11;
  EXPECT_EQ(BufferImageRead(&Buffer, 0, &Size, Out), EFI_INVALID_PARAMETER);
  Size = 10;
  EXPECT_EQ(BufferImageRead(&Buffer, 0, &Size, Out), EFI_SUCCESS);
}

} // namespace
} // namespace hostdxe::testing
