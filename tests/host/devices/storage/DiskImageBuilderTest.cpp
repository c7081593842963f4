// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>

#include "host/devices/storage/BlockDevice.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/devices/storage/PartitionTable.h"
#include "tests/host/devices/storage/ToolFixtures.h"

namespace {

using namespace hostdxe::storage;
using namespace hostdxe::testing;

// Builds FAT volumes and GPT disks in memory and checks the bytes from two sides: with outside
// tools (fsck.vfat, mtools, sgdisk) and with the project's own FatVolume and ReadPartitions, so
// that a mistake shared by builder and reader still shows. The volume test writes its image to a
// temporary directory, hands the path to CheckWithTools and then mounts the same bytes. The disk
// tests first find the volume through the partition table and then look inside it. The last test
// gives requests that cannot be met and expects std::invalid_argument.
std::vector<FatFile> BuilderFiles() {
  std::vector<FatFile> Files;
  for (auto &File : StandardFixtureFiles()) {
    Files.push_back({File.VolumePath, std::move(File.Contents)});
  }
  // Two long names whose aliases would collide.
  Files.push_back({"EFI/Vendor/LongerName1.txt", PatternBytes(10, 4)});
  // Both names shorten to LONGER~1.TXT, so the second needs another number. The sizes differ (10
  // and 20 bytes), which exposes a mix-up of the two.
  Files.push_back({"EFI/Vendor/LongerName2.txt", PatternBytes(20, 5)});
  return Files;
}

// Checks a volume with fsck.vfat and reads every file back with mtype.
void CheckWithTools(const TempDir &Dir, const std::string &ImageSpec,
                    const std::vector<FatFile> &Files) {
  // With -n fsck only reports and does not repair, so mtools below reads the bytes as they were
  // built.
  RunTool("fsck.vfat -n '" + ImageSpec + "'");
  // -/ recurses and -b prints bare full paths, so a file appears as "::/" plus its path and a
  // plain substring search is enough.
  std::string Listing = RunTool("MTOOLS_SKIP_CHECK=1 mdir -/ -b -i '" + ImageSpec + "' ::/");
  for (const auto &File : Files) {
    EXPECT_NE(Listing.find("::/" + File.Path), std::string::npos) << File.Path << "\n" << Listing;
    auto Out = Dir / "out.bin";
    // Each round writes to the same out.bin; -n lets mcopy overwrite it without asking.
    RunTool("MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + ImageSpec + "' '::/" + File.Path + "' '" +
            Out.string() + "'");
    EXPECT_EQ(ReadFileBytes(Out), File.Contents) << File.Path;
  }
}

} // namespace

// The FAT type by name, where a test run lists it (found by argument lookup,
// so in the type's own namespace).
namespace hostdxe::storage {
void PrintTo(FatType Type, std::ostream *Out) {
  *Out << (Type == FatType::Fat12 ? "FAT12" : Type == FatType::Fat16 ? "FAT16" : "FAT32");
}
} // namespace hostdxe::storage

namespace {

class BuiltFatVolumeTest : public ::testing::TestWithParam<FatType> {};

TEST_P(BuiltFatVolumeTest, PassesFsckAndReadsBackWithMtoolsAndOurReader) {
  FatVolumeSpec Spec;
  Spec.Type = GetParam();
  // The cluster count decides the FAT type: under 4085 is FAT12, under 65525 is FAT16. 2 MiB is
  // 4096 sectors, which falls below 4085 once the FATs and root directory are taken off; 16 MiB
  // has only 32768 sectors, too few for FAT32; 40 MiB has 81920, enough with one-sector clusters.
  Spec.SizeInBytes = GetParam() == FatType::Fat32   ? 40 << 20
                     : GetParam() == FatType::Fat16 ? 16 << 20
                                                    : 2 << 20;
  Spec.Label = "HOSTESP";
  Spec.Files = BuilderFiles();
  auto Bytes = BuildFatVolume(Spec);
  TempDir Dir;
  WriteFileBytes(Dir / "vol.img", Bytes);
  CheckWithTools(Dir, (Dir / "vol.img").string(), Spec.Files);

  FatVolume Volume(std::make_shared<MemoryBlockDevice>(Bytes));
  EXPECT_EQ(Volume.Type(), GetParam());
  EXPECT_EQ(Volume.VolumeLabel(), u"HOSTESP");
  for (const auto &File : Spec.Files) {
    // Widening character by character is right only for ASCII paths. The builder's paths use '/',
    // while Lookup is given backslashes.
    std::u16string Path(File.Path.begin(), File.Path.end());
    std::replace(Path.begin(), Path.end(), u'/', u'\\');
    auto Entry = Volume.Lookup(Volume.Root(), Path);
    ASSERT_TRUE(Entry) << File.Path;
    EXPECT_EQ(Volume.ReadWholeFile(*Entry), File.Contents) << File.Path;
  }
}

INSTANTIATE_TEST_SUITE_P(Types, BuiltFatVolumeTest,
                         ::testing::Values(FatType::Fat12, FatType::Fat16, FatType::Fat32),
                         [](const auto &Info) {
                           return Info.param == FatType::Fat12   ? "Fat12"
                                  : Info.param == FatType::Fat16 ? "Fat16"
                                                                 : "Fat32";
                         });

TEST(DiskImageBuilderTest, GptDiskPassesSgdiskAndHoldsTheVolumeWhereTheTableSays) {
  FatVolumeSpec Esp;
  Esp.Type = FatType::Fat32;
  Esp.SizeInBytes = 40 << 20;
  Esp.HiddenSectors = 2048;
  Esp.Files = {{"EFI/BOOT/BOOTX64.EFI", PatternBytes(5000, 9)}};
  GptDiskSpec Disk;
  Disk.SizeInBytes = 64 << 20;
  Disk.DiskGuid = GuidFromText("01020304-0506-0708-090A-0B0C0D0E0F10");
  Disk.Partitions.push_back({EfiSystemPartitionType,
                             GuidFromText("A1A2A3A4-B1B2-C1C2-D1D2-E1E2E3E4E5E6"),
                             u"EFI system partition", Esp.SizeInBytes, Esp});
  Disk.Partitions.push_back({GuidFromText("0FC63DAF-8483-4772-8E79-3D69D8477DE4"),
                             GuidFromText("B1B2B3B4-0000-0000-0000-000000000001"),
                             u"data",
                             0,
                             {}});
  auto Bytes = DeviceBytes(*BuildGptDisk(Disk));
  TempDir Dir;
  auto Image = Dir / "disk.img";
  WriteFileBytes(Image, Bytes);

  std::string Verify = RunTool("sgdisk -v '" + Image.string() + "'");
  EXPECT_NE(Verify.find("No problems found"), std::string::npos) << Verify;
  std::string Info = RunTool("sgdisk -i 1 '" + Image.string() + "'");
  EXPECT_NE(Info.find("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), std::string::npos) << Info;
  EXPECT_NE(Info.find("A1A2A3A4-B1B2-C1C2-D1D2-E1E2E3E4E5E6"), std::string::npos) << Info;
  EXPECT_NE(Info.find("First sector: 2048 "), std::string::npos) << Info;
  // fsck.vfat takes no offset: the partition is cut out for it; mtools
  // reads it in place.
  auto Volume = Dir / "esp.img";
  RunTool("dd status=none bs=512 skip=2048 count=" + std::to_string(Esp.SizeInBytes / 512) +
          " if='" + Image.string() + "' of='" + Volume.string() + "'");
  CheckWithTools(Dir, Volume.string(), Esp.Files);
  std::string InPlace =
      RunTool("MTOOLS_SKIP_CHECK=1 mdir -/ -b -i '" + Image.string() + "@@1M' ::/");
  EXPECT_NE(InPlace.find("::/EFI/BOOT/BOOTX64.EFI"), std::string::npos) << InPlace;

  auto Parts = ReadPartitions(MemoryBlockDevice(Bytes));
  ASSERT_EQ(Parts.size(), 2u);
  EXPECT_EQ(Parts[0].StartLba, GptPartitionStartLba(Disk, 0));
  EXPECT_EQ(Parts[1].StartLba, GptPartitionStartLba(Disk, 1));
  EXPECT_EQ(Parts[1].StartLba + Parts[1].BlockCount, Bytes.size() / 512 - 33);
}

TEST(DiskImageBuilderTest, SystemDiskHoldsTheLoaderOnAFat32EfiSystemPartition) {
  EfiSystemDiskSpec Spec;
  Spec.Files = {{"EFI/BOOT/BOOTX64.EFI", PatternBytes(20000, 12)}};
  auto Disk = BuildEfiSystemDisk(Spec);
  auto Parts = ReadPartitions(*Disk);
  ASSERT_EQ(Parts.size(), 1u);
  EXPECT_EQ(Parts[0].TypeGuid, EfiSystemPartitionType);
  EXPECT_EQ(Parts[0].Signature, Spec.EspGuid);
  EXPECT_EQ(Parts[0].StartLba, 2048u);
  FatVolume Esp(std::make_shared<BlockRange>(Disk, Parts[0].StartLba, Parts[0].BlockCount));
  EXPECT_EQ(Esp.Type(), FatType::Fat32);
  auto Loader = Esp.Lookup(Esp.Root(), u"\\EFI\\BOOT\\BOOTX64.EFI");
  ASSERT_TRUE(Loader);
  EXPECT_EQ(Esp.ReadWholeFile(*Loader), Spec.Files[0].Contents);
}

// A machine of hundreds of such disks must fit in memory: a built disk
// holds its tables, the used part of its FATs, its directories and files.
TEST(DiskImageBuilderTest, ABuiltSystemDiskHoldsWhatIsOnItNotItsSize) {
  EfiSystemDiskSpec Spec;
  Spec.Files = {{"EFI/BOOT/BOOTX64.EFI", PatternBytes(20000, 12)}};
  auto Disk = BuildEfiSystemDisk(Spec);
  ASSERT_EQ(Disk->SizeInBytes(), 64u << 20);
  auto *Sparse = dynamic_cast<SparseBlockDevice *>(Disk.get());
  ASSERT_NE(Sparse, nullptr);
  EXPECT_LT(Sparse->BytesHeld(), 1u << 20);
}

TEST(DiskImageBuilderTest, ImpossibleRequestsAreRefused) {
  FatVolumeSpec TooFull;
  TooFull.SizeInBytes = 1 << 20;
  TooFull.Files = {{"big.bin", std::vector<std::uint8_t>(2 << 20)}};
  EXPECT_THROW(BuildFatVolume(TooFull), std::invalid_argument);
  FatVolumeSpec TooSmallForFat32;
  // 8 MiB is 16384 sectors; even one-sector clusters stay far below the 65525 that FAT32 needs.
  TooSmallForFat32.SizeInBytes = 8 << 20;
  TooSmallForFat32.Type = FatType::Fat32;
  EXPECT_THROW(BuildFatVolume(TooSmallForFat32), std::invalid_argument);
  FatVolumeSpec FileAndDirectory;
  // "a/b" makes "a" a directory, so a file of the same name in the root clashes with it.
  FileAndDirectory.Files = {{"a/b", {}}, {"a", {}}};
  EXPECT_THROW(BuildFatVolume(FileAndDirectory), std::invalid_argument);
  GptDiskSpec Overfull;
  Overfull.SizeInBytes = 4 << 20;
  Overfull.Partitions.push_back({EfiSystemPartitionType, {}, u"x", 8 << 20, {}});
  EXPECT_THROW(BuildGptDisk(Overfull), std::invalid_argument);
  EXPECT_THROW(GuidFromText("not-a-guid"), std::invalid_argument);
}

} // namespace
