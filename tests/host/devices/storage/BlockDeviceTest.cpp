// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "host/devices/storage/BlockDevice.h"
#include "host/devices/storage/StorageError.h"
#include "tests/host/devices/storage/ToolFixtures.h"

namespace {

using namespace hostdxe::storage;
using namespace hostdxe::testing;

// Exercises file-backed, in-memory and windowed block devices, which share the same read and write
// calls and report failure by throwing. StatusOf turns such a StorageError into its status so that
// it can be compared, and gives success when nothing is thrown. Other exception types pass through
// and fail the test.
EFI_STATUS StatusOf(auto &&Action) {
  try {
    Action();
  } catch (const StorageError &Error) {
    return Error.Status();
  }
  return EFI_SUCCESS;
}

TEST(BlockDeviceTest, ImageFilesReadAndWriteInPlaceAndIgnoreATrailingPartialBlock) {
  TempDir Dir;
  // 2148 bytes hold four whole blocks. The last 100 bytes belong to no block but must survive the
  // write.
  auto Bytes = PatternBytes(4 * 512 + 100, 21);
  WriteFileBytes(Dir / "disk.img", Bytes);
  {
    // The device is destroyed at the end of this block, before the file is read back.
    FileBlockDevice Disk(Dir / "disk.img");
    EXPECT_EQ(Disk.BlockCount(), 4u);
    std::vector<std::uint8_t> Block(512, 0xEE);
    Disk.Write(3, Block);
    Disk.Read(1, Block);
    EXPECT_TRUE(std::equal(Block.begin(), Block.end(), Bytes.begin() + 512));
    // Bytes 510 to 513 lie across the border of blocks 0 and 1, so this read is not block-aligned.
    EXPECT_EQ(Disk.ReadBytes(510, 4),
              std::vector<std::uint8_t>(Bytes.begin() + 510, Bytes.begin() + 514));
  }
  auto After = ReadFileBytes(Dir / "disk.img");
  EXPECT_EQ(After[3 * 512], 0xEE);
  EXPECT_EQ(After.size(), Bytes.size());

  FileBlockDevice ReadOnly(Dir / "disk.img", 512, true);
  std::vector<std::uint8_t> Block(512);
  EXPECT_EQ(StatusOf([&] { ReadOnly.Write(0, Block); }), EFI_WRITE_PROTECTED);
  EXPECT_EQ(StatusOf([&] { FileBlockDevice Missing(Dir / "missing.img"); }), EFI_NOT_FOUND);
}

// A disk image the machine must not change: reads come from below until a
// chunk is written, writes stay above. 130 blocks: the last 64 KiB chunk
// holds only two of them.
TEST(BlockDeviceTest, WritesOverAReadOnlyDeviceLandAboveItAndReadBack) {
  auto Bytes = PatternBytes(130 * 512, 7);
  auto Below = std::make_shared<MemoryBlockDevice>(Bytes, 512, true);
  SparseBlockDevice Disk(Below);
  EXPECT_EQ(Disk.BlockCount(), 130u);
  EXPECT_FALSE(Disk.ReadOnly());
  std::vector<std::uint8_t> Block(512, 0xEE);
  Disk.Write(129, Block);
  Disk.Write(5, Block);
  EXPECT_EQ(Disk.ReadBytes(129 * 512, 512), Block);
  // The rest of each written chunk still holds what lies below.
  EXPECT_EQ(Disk.ReadBytes(128 * 512, 512),
            std::vector<std::uint8_t>(Bytes.begin() + 128 * 512, Bytes.begin() + 129 * 512));
  std::vector<std::uint8_t> Around(Bytes.begin() + 4 * 512, Bytes.begin() + 6 * 512);
  std::fill(Around.begin() + 512, Around.end(), 0xEE);
  EXPECT_EQ(Disk.ReadBytes(4 * 512, 1024), Around);
  EXPECT_EQ(Below->Bytes(), Bytes);
}

TEST(BlockDeviceTest, TransfersAndRangesAreCheckedAgainstTheDevice) {
  auto Disk = std::make_shared<MemoryBlockDevice>(std::vector<std::uint8_t>(8 * 512));
  std::vector<std::uint8_t> Two(1024), Odd(100);
  // Two blocks from block 7 would need block 8, while the last one is 7.
  EXPECT_EQ(StatusOf([&] { Disk->Read(7, Two); }), EFI_INVALID_PARAMETER);
  // The largest block number plus two wraps round to 1, so the range check must not rely on a
  // plain sum.
  EXPECT_EQ(StatusOf([&] { Disk->Read(~0ULL, Two); }), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StatusOf([&] { Disk->Read(0, Odd); }), EFI_BAD_BUFFER_SIZE);
  // 4086 + 11 is 4097, one byte past the end.
  EXPECT_EQ(StatusOf([&] { Disk->ReadBytes(8 * 512 - 10, 11); }), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(StatusOf([&] { BlockRange(Disk, 6, 3); }), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(StatusOf([&] { BlockRange(Disk, ~0ULL, 2); }), EFI_VOLUME_CORRUPTED);
  // The window covers blocks 6 and 7 and numbers them 0 and 1, so two blocks from its block 1 run
  // out of it.
  BlockRange Window(Disk, 6, 2);
  EXPECT_EQ(StatusOf([&] { Window.Read(1, Two); }), EFI_INVALID_PARAMETER);
  Two.assign(1024, 0x11);
  Window.Write(0, Two);
  EXPECT_EQ(Disk->Bytes()[6 * 512], 0x11);
  // The byte just before the window must stay untouched.
  EXPECT_EQ(Disk->Bytes()[6 * 512 - 1], 0);
}

} // namespace
