// SPDX-License-Identifier: MIT
#include "host/image/HostImageRegistry.h"

#include <gtest/gtest.h>

#include "host/image/PeWriter.h"

namespace hostdxe {
namespace {

// Checks how an image file is tied to a host function. BuildHostBackedImage writes a GUID into a
// PE file, HostEntryGuidOf reads it back from the parsed file, and the registry maps that GUID to
// the function to call. The registry also holds loader results, set in advance by device path or
// by file hash.
constexpr EFI_GUID TestDriverGuid =
    EFI_GUID_VALUE(0x6B3E8A4C, 0x1D2F, 0x4E5A, 0x9B, 0x7C, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F);

TEST(HostImageRegistry, HostBackedImagesCarryTheirGuid) {
  const std::vector<std::uint8_t> File = BuildHostBackedImage(TestDriverGuid, 11);
  const PeParseResult Parsed = ParsePeImage(File);
  ASSERT_TRUE(Parsed) << Parsed.Error;
  EXPECT_EQ(Parsed.Image.Subsystem, 11);
  const std::optional<EFI_GUID> Guid = HostEntryGuidOf(Parsed.Image, File);
  ASSERT_TRUE(Guid.has_value());
  EXPECT_EQ(*Guid, TestDriverGuid);

  // A plain image, or one whose entry record is damaged, is not host-backed.
  PeImageSpec Plain;
  Plain.Sections.push_back(ReturnSuccessCodeSection());
  const std::vector<std::uint8_t> PlainFile = WritePeImage(Plain);
  EXPECT_FALSE(HostEntryGuidOf(ParsePeImage(PlainFile).Image, PlainFile).has_value());
  std::vector<std::uint8_t> Damaged = File;
  // Flips the first byte of the entry section's raw data. The headers stay intact, so the earlier
  // parse result still fits and the record's content alone decides.
  Damaged[Parsed.Image.FindSection(HostEntrySectionName)->PointerToRawData] ^= 0xFF;
  EXPECT_FALSE(HostEntryGuidOf(Parsed.Image, Damaged).has_value());
}

TEST(HostImageRegistry, ExtraBytesChangeTheHashButNotTheGuid) {
  const std::uint8_t Extra[] = {1, 2, 3};
  const std::vector<std::uint8_t> A = BuildHostBackedImage(TestDriverGuid, 10);
  const std::vector<std::uint8_t> B = BuildHostBackedImage(TestDriverGuid, 10, Extra);
  // Extra bytes give two files for one entry different hashes, so results set by hash can tell
  // them apart.
  EXPECT_NE(ImageSha256(A), ImageSha256(B));
  EXPECT_EQ(*HostEntryGuidOf(ParsePeImage(B).Image, B), TestDriverGuid);
  EXPECT_EQ(ImageSha256({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HostImageRegistry, EntriesAndLoaderReturns) {
  HostImageRegistry Registry;
  EXPECT_EQ(Registry.Find(TestDriverGuid), nullptr);
  Registry.Register(TestDriverGuid, [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_ABORTED; });
  ASSERT_NE(Registry.Find(TestDriverGuid), nullptr);
  EXPECT_EQ((*Registry.Find(TestDriverGuid))(nullptr, nullptr), EFI_ABORTED);

  // A file path node of 6 bytes, the 4-byte header and one UTF-16 character, followed by the end
  // node. PathB differs in that character alone.
  const std::uint8_t PathA[] = {4, 4, 6, 0, 'a', 0, 0x7F, 0xFF, 4, 0};
  const std::uint8_t PathB[] = {4, 4, 6, 0, 'b', 0, 0x7F, 0xFF, 4, 0};
  Registry.SetLoaderReturnForPath(PathA, EFI_LOAD_ERROR);
  Registry.SetLoaderReturnForHash("abc", EFI_NOT_FOUND);
  // Path and hash both match here, and the path wins. PathB then falls back to the hash, and with
  // neither known there is no preset result.
  EXPECT_EQ(Registry.LoaderReturn(PathA, "abc"), EFI_LOAD_ERROR);
  EXPECT_EQ(Registry.LoaderReturn(PathB, "abc"), EFI_NOT_FOUND);
  EXPECT_FALSE(Registry.LoaderReturn(PathB, "def").has_value());
}

} // namespace
} // namespace hostdxe
