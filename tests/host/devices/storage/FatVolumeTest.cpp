// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>

#include "host/devices/storage/BlockDevice.h"
#include "host/devices/storage/Bytes.h"
#include "host/devices/storage/FatVolume.h"
#include "host/devices/storage/StorageError.h"
#include "tests/host/devices/storage/ToolFixtures.h"

namespace {

using namespace hostdxe::storage;
using namespace hostdxe::testing;

// Mounts FAT images made by the fixture tools and checks what FatVolume reads back from them. An
// image goes into a block device, the device into a volume, and Lookup from Root gives the entry
// that the listing and read calls take. FatLookupTest builds one FAT16 image for its whole suite,
// and tests that need damage patch a copy of it. Wide widens each char on its own, which gives the
// right text for ASCII only.
std::u16string Wide(const std::string &Text) {
  return {Text.begin(), Text.end()};
}

// The leading backslash makes the path start at the root: "EFI/BOOT/BOOTX64.EFI" becomes
// "\EFI\BOOT\BOOTX64.EFI".
std::u16string BackslashPath(const std::string &VolumePath) {
  std::u16string Path = u"\\" + Wide(VolumePath);
  for (auto &Char : Path) {
    if (Char == u'/') {
      Char = u'\\';
    }
  }
  return Path;
}

struct ToolVolumeCase {
  int FatBits;
  std::uint32_t SizeKiB;
  FatType Expected;
};

// The case by name, where a test run lists it.
void PrintTo(const ToolVolumeCase &Case, std::ostream *Out) {
  *Out << "FAT" << Case.FatBits << ", " << Case.SizeKiB << " KiB";
}

class FatVolumeFromMkfsTest : public ::testing::TestWithParam<ToolVolumeCase> {};

TEST_P(FatVolumeFromMkfsTest, EveryFileReadsBackByteExact) {
  TempDir Dir;
  auto Files = StandardFixtureFiles();
  auto Path = MakeFatVolume(Dir, "vol.img", GetParam().SizeKiB, GetParam().FatBits, Files);
  FatVolume Volume(std::make_shared<FileBlockDevice>(Path, 512, true));
  EXPECT_EQ(Volume.Type(), GetParam().Expected);
  EXPECT_EQ(Volume.VolumeLabel(), u"FIXTURE");
  EXPECT_LT(Volume.FreeBytes(), Volume.VolumeBytes());
  for (const auto &File : Files) {
    auto Entry = Volume.Lookup(Volume.Root(), BackslashPath(File.VolumePath));
    ASSERT_TRUE(Entry) << File.VolumePath;
    EXPECT_FALSE(Entry->IsDirectory());
    EXPECT_EQ(Entry->FileSize, File.Contents.size());
    EXPECT_EQ(Volume.ReadWholeFile(*Entry), File.Contents) << File.VolumePath;
  }
}

INSTANTIATE_TEST_SUITE_P(Types, FatVolumeFromMkfsTest,
                         ::testing::Values(ToolVolumeCase{12, 2048, FatType::Fat12},
                                           ToolVolumeCase{16, 16384, FatType::Fat16},
                                           ToolVolumeCase{32, 40960, FatType::Fat32}),
                         [](const auto &Info) {
                           return "Fat" + std::to_string(Info.param.FatBits);
                         });

// SetUpTestSuite runs once, before the first test, so the tools make the image a single time. Both
// pointers are owned here and freed in TearDownTestSuite.
class FatLookupTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = new TempDir;
    Image = new std::vector<std::uint8_t>(
        ReadFileBytes(MakeFatVolume(*Dir, "lookup.img", 16384, 16, StandardFixtureFiles())));
  }
  static void TearDownTestSuite() {
    delete Image;
    delete Dir;
  }
  FatVolume Mount() const { return FatVolume(std::make_shared<MemoryBlockDevice>(*Image)); }
  static TempDir *Dir;
  static std::vector<std::uint8_t> *Image;
};
TempDir *FatLookupTest::Dir = nullptr;
std::vector<std::uint8_t> *FatLookupTest::Image = nullptr;

TEST_F(FatLookupTest, PathsAreCaseInsensitiveAndResolveDotsAndRepeatedSeparators) {
  auto Volume = Mount();
  // These all name one file: in the third path Vendor is entered and left again and the doubled
  // separator counts once, and in the last the ".." at the root stays at the root.
  for (std::u16string Path :
       {u"\\efi\\boot\\bootx64.efi", u"EFI\\BOOT\\BOOTX64.EFI",
        u"\\EFI\\.\\Vendor\\..\\BOOT\\\\BootX64.Efi", u"\\..\\EFI\\BOOT\\BOOTX64.EFI"}) {
    auto Entry = Volume.Lookup(Volume.Root(), Path);
    ASSERT_TRUE(Entry) << std::string(Path.begin(), Path.end());
    EXPECT_EQ(Entry->FileSize, 70000u);
  }
  auto Long = Volume.Lookup(Volume.Root(), u"\\efi\\vendor\\a long file name for TESTING.TXT");
  ASSERT_TRUE(Long);
  EXPECT_EQ(Long->Name, u"A Long File Name For Testing.txt");
  // A relative path from a subdirectory, and the directory itself.
  auto Efi = Volume.Lookup(Volume.Root(), u"\\EFI");
  ASSERT_TRUE(Efi && Efi->IsDirectory());
  EXPECT_TRUE(Volume.Lookup(*Efi, u"BOOT\\BOOTX64.EFI"));
  // EFI holds no entry called EFI, so a hit here would mean the relative path was resolved from
  // the root.
  EXPECT_FALSE(Volume.Lookup(*Efi, u"EFI"));
  EXPECT_FALSE(Volume.Lookup(Volume.Root(), u"\\startup.nsh\\x"));
  EXPECT_FALSE(Volume.Lookup(Volume.Root(), u"\\EFI\\BOOT\\BOOTX64.EF"));
}

TEST_F(FatLookupTest, DirectoryListingsKeepNamesAndSkipDotEntries) {
  auto Volume = Mount();
  auto Boot = Volume.Lookup(Volume.Root(), u"\\EFI\\BOOT");
  ASSERT_TRUE(Boot);
  auto Entries = Volume.ListDirectory(*Boot);
  ASSERT_EQ(Entries.size(), 1u);
  EXPECT_EQ(Entries[0].Name, u"BOOTX64.EFI");
  EXPECT_GE(Entries[0].Modified.Year, 1980);
  std::vector<std::u16string> RootNames;
  for (const auto &Entry : Volume.ListDirectory(Volume.Root())) {
    RootNames.push_back(Entry.Name);
  }
  // MakeFatVolume copies in directory_iterator order, which is unspecified, so the names are
  // sorted before the comparison. The volume label FIXTURE is not among the expected names.
  std::sort(RootNames.begin(), RootNames.end());
  EXPECT_EQ(RootNames,
            (std::vector<std::u16string>{u"EFI", u"big.bin", u"empty.bin", u"startup.nsh"}));
}

TEST_F(FatLookupTest, LongNameWhoseChecksumDoesNotMatchFallsBackToTheShortName) {
  auto Damaged = *Image;
  // A short name is stored as eight characters plus three of extension, without the dot.
  const char Alias[] = "ALONGF~1TXT";
  auto Found = std::search(Damaged.begin(), Damaged.end(), Alias, Alias + 11);
  ASSERT_NE(Found, Damaged.end());
  std::size_t ShortEntry = static_cast<std::size_t>(Found - Damaged.begin());
  ASSERT_EQ(ShortEntry % 32, 0u);
  // The 32-character name takes three parts of up to 13 characters, in the slots just before the
  // short entry. Damage to one part is enough to discard the whole name.
  Damaged[ShortEntry - 32 + 13] ^= 0xFF; // the checksum of the long-name part before it
  FatVolume Volume(std::make_shared<MemoryBlockDevice>(Damaged));
  EXPECT_FALSE(Volume.Lookup(Volume.Root(), u"\\EFI\\Vendor\\A Long File Name For Testing.txt"));
  auto Short = Volume.Lookup(Volume.Root(), u"\\EFI\\Vendor\\alongf~1.txt");
  ASSERT_TRUE(Short);
  EXPECT_EQ(Short->FileSize, 1234u);
}

TEST_F(FatLookupTest, PartialReadsAtOffsetsStopAtTheEndOfTheFile) {
  auto Volume = Mount();
  auto Entry = Volume.Lookup(Volume.Root(), u"\\big.bin");
  ASSERT_TRUE(Entry);
  // Size and seed match big.bin in StandardFixtureFiles, so Whole is what the file must hold. The
  // first read covers bytes 2047 to 7046, so neither end falls on a sector boundary.
  auto Whole = PatternBytes(300 * 1024 + 17, 3);
  std::vector<std::uint8_t> Part(5000);
  ASSERT_EQ(Volume.ReadFile(*Entry, 2047, Part), Part.size());
  EXPECT_TRUE(std::equal(Part.begin(), Part.end(), Whole.begin() + 2047));
  EXPECT_EQ(Volume.ReadFile(*Entry, Whole.size() - 10, Part), 10u);
  EXPECT_EQ(Volume.ReadFile(*Entry, Whole.size(), Part), 0u);
}

// Damaged images: each must give a StorageError with the status, never a
// crash or an endless loop.
struct DamageCase {
  const char *Name;
  void (*Damage)(std::vector<std::uint8_t> &Bytes, std::uint32_t FatOffset,
                 std::uint32_t BootCluster);
  EFI_STATUS Expected;
  // True when the constructor must throw; when false, mounting and lookup must still succeed and
  // the read must throw.
  bool AtMount;
};

// ADD_FAILURE does not end the test, so the cases after a failed one still run.
void ExpectStatus(EFI_STATUS Expected, auto &&Action) {
  try {
    Action();
    ADD_FAILURE() << "no error";
  } catch (const StorageError &Error) {
    EXPECT_EQ(Error.Status(), Expected) << Error.what();
  }
}

TEST_F(FatLookupTest, DamagedImagesGiveErrors) {
  const DamageCase Cases[] = {
      {"cluster chain loops back to its start",
       [](auto &Bytes, std::uint32_t Fat, std::uint32_t First) {
         // Point the second cluster of the file back at the first.
         std::span<std::uint8_t> Table(Bytes.data() + Fat, Bytes.size() - Fat);
         // FAT16 entries take two bytes. With First = 5, the entry at byte 12 belongs to cluster 6
         // and now says 5, so the chain runs 5, 6, 5, 6. This relies on the file's second cluster
         // being First + 1.
         Put16(Table, (First + 1) * 2, static_cast<std::uint16_t>(First));
       },
       EFI_VOLUME_CORRUPTED, false},
      {"chain ends before the file size",
       [](auto &Bytes, std::uint32_t Fat, std::uint32_t First) {
         std::span<std::uint8_t> Table(Bytes.data() + Fat, Bytes.size() - Fat);
         // 0xFFFF ends a chain. The file has 70000 bytes, more than even a 64 KiB cluster holds,
         // so one cluster cannot be enough.
         Put16(Table, First * 2, 0xFFFF);
       },
       EFI_VOLUME_CORRUPTED, false},
      {"chain reaches a free cluster",
       [](auto &Bytes, std::uint32_t Fat, std::uint32_t First) {
         std::span<std::uint8_t> Table(Bytes.data() + Fat, Bytes.size() - Fat);
         Put16(Table, First * 2, 0);
       },
       EFI_VOLUME_CORRUPTED, false},
      {"bytes per sector zero",
       [](auto &Bytes, std::uint32_t, std::uint32_t) { Put16(Bytes, 11, 0); }, EFI_VOLUME_CORRUPTED,
       true},
      {"sectors per cluster not a power of two",
       [](auto &Bytes, std::uint32_t, std::uint32_t) { Bytes[13] = 3; }, EFI_VOLUME_CORRUPTED,
       true},
      {"volume larger than its device",
       [](auto &Bytes, std::uint32_t, std::uint32_t) {
         // The 32-bit sector count at offset 32 applies only when the 16-bit one at 19 is zero.
         // 0x00FFFFFF sectors are nearly 8 GiB, against an image of 16 MiB.
         Put16(Bytes, 19, 0);
         Put32(Bytes, 32, 0x00FFFFFF);
       },
       EFI_VOLUME_CORRUPTED, true},
      {"no FATs", [](auto &Bytes, std::uint32_t, std::uint32_t) { Bytes[16] = 0; },
       EFI_VOLUME_CORRUPTED, true},
      {"no boot signature", [](auto &Bytes, std::uint32_t, std::uint32_t) { Bytes[510] = 0; },
       EFI_UNSUPPORTED, true},
  };
  // The FAT follows the reserved sectors, whose count is at offset 14; 4 of them would put it at
  // byte 2048.
  std::uint32_t FatOffset = Le16(*Image, 14) * 512u;
  std::uint32_t BootCluster = 0;
  {
    auto Volume = Mount();
    BootCluster = Volume.Lookup(Volume.Root(), u"\\EFI\\BOOT\\BOOTX64.EFI")->FirstCluster;
  }
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A fresh copy for each case keeps one case's damage out of the next.
    auto Damaged = *Image;
    Case.Damage(Damaged, FatOffset, BootCluster);
    auto Device = std::make_shared<MemoryBlockDevice>(Damaged);
    if (Case.AtMount) {
      // The braces matter: FatVolume(Device); would declare a new variable named Device instead of
      // mounting the captured one.
      ExpectStatus(Case.Expected, [&] { FatVolume{Device}; });
      continue;
    }
    FatVolume Volume(Device);
    auto Entry = Volume.Lookup(Volume.Root(), u"\\EFI\\BOOT\\BOOTX64.EFI");
    ASSERT_TRUE(Entry);
    ExpectStatus(Case.Expected, [&] { Volume.ReadWholeFile(*Entry); });
  }
}

TEST(FatVolumeTest, DirectoryWhoseChainLoopsIsAnErrorNotAHang) {
  TempDir Dir;
  auto Image = ReadFileBytes(MakeFatVolume(Dir, "loop.img", 40960, 32, StandardFixtureFiles()));
  FatVolume Clean(std::make_shared<MemoryBlockDevice>(Image));
  std::uint32_t Efi = Clean.Lookup(Clean.Root(), u"\\EFI")->FirstCluster;
  std::uint32_t FatOffset = Le16(Image, 14) * 512u;
  std::span<std::uint8_t> Table(Image.data() + FatOffset, Image.size() - FatOffset);
  Put32(Table, Efi * 4, Efi); // the directory's only cluster links to itself
  FatVolume Volume(std::make_shared<MemoryBlockDevice>(Image));
  // BOOT lies in the cluster that is read first, so the expected error means a loop in the chain
  // counts even when the name could already be found.
  ExpectStatus(EFI_VOLUME_CORRUPTED, [&] { Volume.Lookup(Volume.Root(), u"\\EFI\\BOOT"); });
}

} // namespace
