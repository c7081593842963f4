// SPDX-License-Identifier: MIT
#include "tests/imageverify/support/PeFixture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace hostdxe::testing {
namespace {

// Assembles a minimal PE image in memory from a short description, and holds the byte, file and
// shell helpers that the other fixtures share. Build works in two passes: it first fixes all
// offsets and sizes, then writes headers and section data into a zeroed buffer, and last appends
// the trailing bytes and the certificate table. The offset helpers repeat the header arithmetic,
// so tests can patch a built image, and they must stay in step with Build.
constexpr std::uint32_t SectionAlignment = 0x1000;
constexpr std::uint32_t FileAlignment = 0x200;

// Rounds up by integer division: 0x201 with alignment 0x200 gives 0x400, while 0 and exact
// multiples stay as they are. Alignment must not be zero, and a Value close to the 32-bit limit
// would wrap.
std::uint32_t AlignUp(std::uint32_t Value, std::uint32_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

} // namespace

// Stores the low byte first, as PE headers and signature lists need on any host. The at() calls
// throw when the field does not fit, so a wrong offset cannot write past the vector.
void PutUint16(std::vector<std::uint8_t> &Bytes, std::size_t Offset, std::uint16_t Value) {
  Bytes.at(Offset) = static_cast<std::uint8_t>(Value);
  Bytes.at(Offset + 1) = static_cast<std::uint8_t>(Value >> 8);
}

void PutUint32(std::vector<std::uint8_t> &Bytes, std::size_t Offset, std::uint32_t Value) {
  // The low half goes first, so 0x12345678 is stored as 78 56 34 12.
  PutUint16(Bytes, Offset, static_cast<std::uint16_t>(Value));
  PutUint16(Bytes, Offset + 2, static_cast<std::uint16_t>(Value >> 16));
}

std::uint32_t FixtureOptionalHeaderOffset() {
  // The 4-byte PE signature and the 20-byte file header come first, which puts the optional header
  // at 0x80 + 24 = 0x98.
  return FixtureNtOffset + 24;
}

std::uint32_t FixtureSecurityEntryOffset(bool Pe32Plus) {
  // The directories start 112 bytes into a PE32+ optional header and 96 into a PE32 one; the
  // security directory is number 4 of 8-byte entries. That gives 0x128 for PE32+ and 0x118 for
  // PE32.
  return FixtureOptionalHeaderOffset() + (Pe32Plus ? 112 : 96) + 4 * 8;
}

std::vector<std::uint8_t> PeFixture::Build() const {
  // RvaCount sets the real length of the optional header, so the section table moves with it. With
  // the defaults the size is 112 + 128 = 240, the table starts at 392, and one 40-byte section
  // header ends at 432, rounded up to 512.
  const std::uint32_t OptionalSize = (Pe32Plus ? 112 : 96) + 8 * RvaCount;
  const std::uint32_t SectionTable = FixtureOptionalHeaderOffset() + OptionalSize;
  const std::uint32_t SizeOfHeaders =
      AlignUp(SectionTable + 40 * static_cast<std::uint32_t>(Sections.size()), FileAlignment);

  // Raw data offsets in file-slot order.
  std::vector<std::size_t> Order(Sections.size());
  for (std::size_t Index = 0; Index < Order.size(); Index++) {
    Order[Index] = Index;
  }
  // A stable sort keeps declaration order for sections with equal FileSlot, which makes the layout
  // repeatable.
  std::stable_sort(Order.begin(), Order.end(), [&](std::size_t A, std::size_t B) {
    return Sections[A].FileSlot < Sections[B].FileSlot;
  });
  std::vector<std::uint32_t> RawOffset(Sections.size(), 0);
  std::uint32_t Cursor = SizeOfHeaders;
  for (std::size_t Index : Order) {
    // Empty sections take no file space and keep raw offset 0, so they do not shift the sections
    // after them.
    if (Sections[Index].RawSize != 0) {
      RawOffset[Index] = Cursor;
      Cursor += AlignUp(Sections[Index].RawSize, FileAlignment);
    }
  }
  const std::uint32_t SectionsEnd = Cursor;
  std::uint32_t SizeOfImage = AlignUp(SizeOfHeaders, SectionAlignment);
  for (const auto &Section : Sections) {
    // An empty section still gets one page of address space, because its virtual size is written
    // as 1. The address loop further down must advance by the same amounts, or SizeOfImage would
    // disagree with the headers.
    SizeOfImage += AlignUp(std::max<std::uint32_t>(Section.RawSize, 1), SectionAlignment);
  }

  std::vector<std::uint8_t> Image(SectionsEnd, 0);
  Image[0] = 'M';
  Image[1] = 'Z';
  PutUint32(Image, 60, FixtureNtOffset);
  PutUint32(Image, FixtureNtOffset, 0x00004550);
  PutUint16(Image, FixtureNtOffset + 4, Machine);
  PutUint16(Image, FixtureNtOffset + 6, static_cast<std::uint16_t>(Sections.size()));
  PutUint16(Image, FixtureNtOffset + 20, static_cast<std::uint16_t>(OptionalSize));
  PutUint16(Image, FixtureNtOffset + 22, 0x2022);
  const std::uint32_t Optional = FixtureOptionalHeaderOffset();
  PutUint16(Image, Optional, Pe32Plus ? 0x20B : 0x10B);
  PutUint32(Image, Optional + 32, SectionAlignment);
  PutUint32(Image, Optional + 36, FileAlignment);
  PutUint32(Image, Optional + 56, SizeOfImage);
  PutUint32(Image, Optional + 60, SizeOfHeaders);
  PutUint32(Image, Optional + 64, 0x12345678); // a checksum the digest must skip
  PutUint16(Image, Optional + 68, 10);         // EFI application
  // The image base and the directory count sit at different offsets in the two formats. The count
  // is the last field before the directories: 108 + 4 = 112 and 92 + 4 = 96.
  if (Pe32Plus) {
    PutUint32(Image, Optional + 24, 0x10000000);
    PutUint32(Image, Optional + 108, RvaCount);
  } else {
    PutUint32(Image, Optional + 28, 0x10000000);
    PutUint32(Image, Optional + 92, RvaCount);
  }
  std::uint32_t VirtualAddress = AlignUp(SizeOfHeaders, SectionAlignment);
  for (std::size_t Index = 0; Index < Sections.size(); Index++) {
    const std::uint32_t Header = SectionTable + 40 * static_cast<std::uint32_t>(Index);
    Image[Header] = '.';
    Image[Header + 1] = static_cast<std::uint8_t>('a' + Index % 26);
    PutUint32(Image, Header + 8, std::max<std::uint32_t>(Sections[Index].RawSize, 1));
    PutUint32(Image, Header + 12, VirtualAddress);
    PutUint32(Image, Header + 16, Sections[Index].RawSize);
    PutUint32(Image, Header + 20, RawOffset[Index]);
    PutUint32(Image, Header + 36, 0x60000020);
    // Adding Index gives neighbouring sections different bytes, 0xCC, 0xCD, 0xCE by default, so
    // hashing them in the wrong order changes the digest.
    std::fill_n(Image.begin() + RawOffset[Index], Sections[Index].RawSize,
                static_cast<std::uint8_t>(Sections[Index].Fill + Index));
    VirtualAddress +=
        AlignUp(std::max<std::uint32_t>(Sections[Index].RawSize, 1), SectionAlignment);
  }
  Image.insert(Image.end(), Trailing.begin(), Trailing.end());
  if (!Certificate.empty()) {
    // The certificate table must start on an 8-byte boundary, so zero padding goes between the
    // trailing bytes and the table. Images without a certificate keep their exact length.
    Image.resize(AlignUp(static_cast<std::uint32_t>(Image.size()), 8), 0);
    // With four or fewer directories there is no security entry to fill in. For PE32+ and RvaCount
    // 4, offset 0x128 is already the first section header. The table bytes are still appended, but
    // nothing points to them.
    if (RvaCount > 4) {
      // The security entry holds a file offset, not a virtual address, so the current size has to
      // be recorded before the table is appended.
      PutUint32(Image, FixtureSecurityEntryOffset(Pe32Plus),
                static_cast<std::uint32_t>(Image.size()));
      PutUint32(Image, FixtureSecurityEntryOffset(Pe32Plus) + 4,
                static_cast<std::uint32_t>(Certificate.size()));
    }
    Image.insert(Image.end(), Certificate.begin(), Certificate.end());
  }
  return Image;
}

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw std::runtime_error("cannot read " + Path.string());
  }
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

std::string RunCommand(const std::string &Command) {
  // The exit status from pclose is dropped, so a failing command looks like one with little or no
  // output. Callers that care must make the command print a marker, as the test PKI does.
  std::unique_ptr<FILE, int (*)(FILE *)> Pipe(popen(Command.c_str(), "r"), pclose);
  if (Pipe == nullptr) {
    throw std::runtime_error("cannot run " + Command);
  }
  std::string Output;
  std::array<char, 4096> Chunk;
  while (std::size_t Read = std::fread(Chunk.data(), 1, Chunk.size(), Pipe.get())) {
    Output.append(Chunk.data(), Read);
  }
  return Output;
}

} // namespace hostdxe::testing
