// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "host/devices/storage/BlockDevice.h"
#include "host/devices/storage/Bytes.h"
#include "host/devices/storage/DiskImageBuilder.h"
#include "host/devices/storage/PartitionTable.h"
#include "tests/host/devices/storage/ToolFixtures.h"

namespace {

using namespace hostdxe::storage;
using hostdxe::testing::RunTool;
using hostdxe::testing::TempDir;

constexpr const char *EspGuid = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";
constexpr const char *EspUnique = "11223344-5566-7788-99AA-BBCCDDEEFF00";
constexpr const char *DataUnique = "CAFEBABE-0001-0002-0003-000000000004";

// A 64 MiB GPT disk made by sgdisk: partition 1 (ESP) at 2048 of 40 MiB,
// partition 3 (the second slot left empty) filling the rest.
std::filesystem::path MakeGptDisk(const TempDir &Dir) {
  auto Disk = Dir / "gpt.img";
  RunTool("truncate -s 64M '" + Disk.string() + "'");
  RunTool(std::string("sgdisk -n 1:2048:+40M -t 1:EF00 -u 1:") + EspUnique +
          " -c 1:ESP -n 3:0:0 -t 3:" + EspGuid + " -u 3:" + DataUnique + " '" + Disk.string() +
          "'");
  return Disk;
}

TEST(PartitionTableTest, GptDiskFromSgdiskGivesHardDriveNodeValues) {
  TempDir Dir;
  FileBlockDevice Disk(MakeGptDisk(Dir), 512, true);
  auto Parts = ReadPartitions(Disk);
  ASSERT_EQ(Parts.size(), 2u);
  EXPECT_EQ(Parts[0].Number, 1u);
  EXPECT_EQ(Parts[0].StartLba, 2048u);
  EXPECT_EQ(Parts[0].BlockCount, 40u * 2048);
  EXPECT_EQ(Parts[0].Format, PartitionFormat::Gpt);
  EXPECT_EQ(Parts[0].SignatureType, SignatureKind::Guid);
  EXPECT_EQ(Parts[0].Signature, GuidFromText(EspUnique));
  EXPECT_EQ(Parts[0].TypeGuid, EfiSystemPartitionType);
  EXPECT_EQ(Parts[0].Name, u"ESP");
  // Numbers follow the entry slots, not the count of used entries.
  EXPECT_EQ(Parts[1].Number, 3u);
  EXPECT_EQ(Parts[1].Signature, GuidFromText(DataUnique));
  EXPECT_EQ(Parts[1].StartLba + Parts[1].BlockCount, Disk.BlockCount() - 33);
}

TEST(PartitionTableTest, DamagedGptHeadersFallBackToTheBackupOrToNothing) {
  TempDir Dir;
  auto Bytes = hostdxe::testing::ReadFileBytes(MakeGptDisk(Dir));
  Bytes[512 + 40] ^= 1; // primary header: its CRC no longer matches
  auto Backup = ReadPartitions(MemoryBlockDevice(Bytes));
  ASSERT_EQ(Backup.size(), 2u);
  EXPECT_EQ(Backup[0].Signature, GuidFromText(EspUnique));

  Bytes[Bytes.size() - 512 + 40] ^= 1;
  EXPECT_TRUE(ReadPartitions(MemoryBlockDevice(Bytes)).empty());
}

TEST(PartitionTableTest, GptEntryArrayWithBadCrcOrEntryOutsideTheDiskIsNotTrusted) {
  TempDir Dir;
  auto Bytes = hostdxe::testing::ReadFileBytes(MakeGptDisk(Dir));
  // An entry array whose CRC fails in both copies gives no partitions.
  auto BadArray = Bytes;
  BadArray[1024 + 32] ^= 1;
  BadArray[Bytes.size() - 33 * 512 + 32] ^= 1;
  EXPECT_FALSE(ReadGptPartitions(MemoryBlockDevice(BadArray)));

  // An entry past the last usable LBA (with a consistent CRC) is skipped.
  std::span<std::uint8_t> Entries(Bytes.data() + 1024, 128 * 128);
  Put64(Entries, 40, 1ULL << 40);
  std::span<std::uint8_t> Header(Bytes.data() + 512, 512);
  Put32(Header, 88, Crc32(Entries));
  Put32(Header, 16, 0);
  Put32(Header, 16, Crc32(Header.subspan(0, 92)));
  auto Parts = ReadGptPartitions(MemoryBlockDevice(Bytes));
  ASSERT_TRUE(Parts);
  ASSERT_EQ(Parts->size(), 1u);
  EXPECT_EQ((*Parts)[0].Number, 3u);
}

TEST(PartitionTableTest, MbrDiskFromSfdiskNumbersPrimaryAndLogicalPartitions) {
  TempDir Dir;
  auto Disk = Dir / "mbr.img";
  RunTool("truncate -s 32M '" + Disk.string() + "'");
  RunTool("printf 'label: dos\\nlabel-id: 0x12345678\\nstart=2048, size=20480, type=6, bootable\\n"
          "start=22528, type=5\\nstart=24576, size=4096, type=83\\nstart=30720, size=4096, "
          "type=b\\n' | sfdisk -q '" +
          Disk.string() + "'");
  FileBlockDevice Device(Disk, 512, true);
  auto Parts = ReadPartitions(Device);
  ASSERT_EQ(Parts.size(), 3u);
  EXPECT_EQ(Parts[0].Number, 1u);
  EXPECT_EQ(Parts[0].StartLba, 2048u);
  EXPECT_EQ(Parts[0].BlockCount, 20480u);
  EXPECT_EQ(Parts[0].OsType, 6);
  EXPECT_TRUE(Parts[0].Bootable);
  EXPECT_EQ(Parts[0].Format, PartitionFormat::Mbr);
  EXPECT_EQ(Parts[0].SignatureType, SignatureKind::MbrSignature);
  std::array<std::uint8_t, 16> Signature{0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(Parts[0].Signature, Signature);
  EXPECT_EQ(Parts[1].Number, 5u);
  EXPECT_EQ(Parts[1].StartLba, 24576u);
  EXPECT_EQ(Parts[1].BlockCount, 4096u);
  EXPECT_EQ(Parts[2].Number, 6u);
  EXPECT_EQ(Parts[2].StartLba, 30720u);
  EXPECT_EQ(Parts[2].OsType, 0x0B);
}

// A small MBR disk built by hand for the cases the tools will not write.
std::vector<std::uint8_t> HandMbr(std::uint64_t Sectors) {
  std::vector<std::uint8_t> Disk(Sectors * 512);
  Disk[510] = 0x55;
  Disk[511] = 0xAA;
  return Disk;
}

void SetEntry(std::vector<std::uint8_t> &Disk, std::uint64_t Lba, int Slot, std::uint8_t Type,
              std::uint32_t Start, std::uint32_t Size) {
  std::span<std::uint8_t> Entry(Disk.data() + Lba * 512 + 446 + Slot * 16, 16);
  Entry[4] = Type;
  Put32(Entry, 8, Start);
  Put32(Entry, 12, Size);
}

TEST(PartitionTableTest, MbrEntriesPastTheDiskAndLoopingExtendedChainsAreBounded) {
  auto Disk = HandMbr(200);
  SetEntry(Disk, 0, 0, 0x06, 1, 50);
  SetEntry(Disk, 0, 1, 0x83, 150, 100); // passes the end of the disk
  SetEntry(Disk, 0, 2, 0x05, 100, 100);
  // The extended boot record links to itself.
  Disk[100 * 512 + 510] = 0x55;
  Disk[100 * 512 + 511] = 0xAA;
  SetEntry(Disk, 100, 0, 0x83, 1, 10);
  SetEntry(Disk, 100, 1, 0x05, 0, 100);
  auto Self = ReadPartitions(MemoryBlockDevice(Disk));
  ASSERT_EQ(Self.size(), 2u);
  EXPECT_EQ(Self[0].Number, 1u);
  EXPECT_EQ(Self[1].Number, 5u);
  EXPECT_EQ(Self[1].StartLba, 101u);

  // Records A -> B -> C -> B: each logical partition is listed once.
  SetEntry(Disk, 100, 1, 0x05, 50, 20);
  for (std::uint64_t Record : {150, 120}) {
    Disk[Record * 512 + 510] = 0x55;
    Disk[Record * 512 + 511] = 0xAA;
    SetEntry(Disk, Record, 0, 0x83, 1, 10);
  }
  SetEntry(Disk, 150, 1, 0x05, 20, 20);
  SetEntry(Disk, 120, 1, 0x05, 50, 20);
  auto Loop = ReadPartitions(MemoryBlockDevice(Disk));
  ASSERT_EQ(Loop.size(), 4u);
  EXPECT_EQ(Loop[2].StartLba, 151u);
  EXPECT_EQ(Loop[3].Number, 7u);
  EXPECT_EQ(Loop[3].StartLba, 121u);
}

TEST(PartitionTableTest, SectorsThatAreNotPartitionTablesGiveNoPartitions) {
  // No boot signature; an invalid boot indicator (a FAT boot sector); a
  // protective MBR without a GPT behind it.
  auto NoSignature = HandMbr(100);
  NoSignature[511] = 0;
  SetEntry(NoSignature, 0, 0, 0x06, 1, 10);
  auto BadIndicator = HandMbr(100);
  SetEntry(BadIndicator, 0, 0, 0x06, 1, 10);
  BadIndicator[446] = 0x3C;
  auto Protective = HandMbr(100);
  SetEntry(Protective, 0, 0, 0xEE, 1, 99);
  for (const auto &Disk : {NoSignature, BadIndicator, Protective, std::vector<std::uint8_t>(256)}) {
    EXPECT_TRUE(ReadPartitions(MemoryBlockDevice(Disk)).empty());
  }
}

} // namespace
