// SPDX-License-Identifier: MIT
//
// The SPI part descriptor's operations against the controller and chip
// models: read chunks, erase and program granularity, NOR semantics, the
// protect bits, region limits, a busy chip, and the memory-mapped BIOS
// region with and without top swap.
#include <numeric>
#include <vector>

#include "bootselect/flash/SpiRegisters.h"
#include "common/HardwareAccess.h"
#include "tests/bootselect/flash/SpiFlashFixture.h"

namespace hostdxe::testing {
namespace {

using Bytes = std::vector<UINT8>;
constexpr UINT32 BiosBase = 0x800000; // the default image's BIOS region: the upper 8 MiB
// First offset past the 16 MiB chip: ChipEnd - 64 starts its last 64 bytes, and ChipEnd itself is
// already out of range.
constexpr UINT32 ChipEnd = 0x1000000;

// The tests address the flash in two ways. With FLASH_NO_TRANSLATE an address is an offset into
// the chip; with FLASH_TRANSLATE it is a mapped address below 4 GiB, so 0xFFFFF000 means chip
// offset 0xFFF000.
class SpiOperationsTest : public SpiFlashTest {
protected:
  Bytes ChipBytes(UINT32 Address, std::size_t Length) {
    // Reads the chip model directly and not through the operations under test. There is no bounds
    // check, so Address + Length must stay within the chip.
    auto Contents = Flash->Chip().Contents();
    return Bytes(Contents.begin() + Address, Contents.begin() + Address + Length);
  }
  // Programs Data at Address chunk by chunk; returns the chunk sizes.
  std::vector<UINT32> ProgramAll(UINTN Address, const Bytes &Data, BOOLEAN Translate) {
    std::vector<UINT32> Chunks;
    UINT32 Length = static_cast<UINT32>(Data.size());
    while (Length != 0) {
      // Length goes in as the bytes still to program and comes back reduced by one chunk, so
      // Before - Length is the chunk size. Of 300 bytes the first call leaves 236, and the next
      // starts at Done = 64.
      const UINT32 Before = Length;
      const UINT32 Done = static_cast<UINT32>(Data.size()) - Length;
      if (!Operations().Program(Address + Done, Data.data() + Done, &Length, Translate)) {
        ADD_FAILURE() << "program failed at offset " << Done;
        // ADD_FAILURE does not leave the loop, and a failed call may leave Length as it was, so
        // without the break the loop might not end.
        break;
      }
      Chunks.push_back(Before - Length);
    }
    return Chunks;
  }
};

TEST_F(SpiOperationsTest, AReadNearAPageEndStopsThereAndLongReadsComeIn64ByteChunks) {
  AttachChip(0x1840EF);
  UINT8 Buffer[64];
  UINT32 Remaining = 100;
  // 0x1000F8 lies 8 bytes before the 256-byte page end at 0x100100, so 8 of the 100 bytes are read
  // and 92 remain.
  EXPECT_EQ(Operations().Read(0x1000F8, Buffer, &Remaining, FLASH_NO_TRANSLATE), 8u);
  EXPECT_EQ(Remaining, 92u);
  Remaining = 100;
  // From the start of a page 256 bytes are in reach, so here the 64-byte chunk is the limit.
  EXPECT_EQ(Operations().Read(0x100000, Buffer, &Remaining, FLASH_NO_TRANSLATE), 64u);
  Remaining = 5;
  EXPECT_EQ(Operations().Read(0x100003, Buffer, &Remaining, FLASH_NO_TRANSLATE), 5u);
  EXPECT_EQ(Remaining, 0u);
}

TEST_F(SpiOperationsTest, AnEraseThatIsNoMultipleOfThePartsBlockIsRefused) {
  AttachChip(0x182001); // Spansion 25FL(P): 64 KiB erase blocks
  // The refusal below depends on this size: with a 4 KiB block, 0x3000 would be a valid length.
  ASSERT_EQ(mFlashPart.Descriptor.EraseBlockSize, 0x10000u);
  EXPECT_EQ(Operations().Erase(BiosBase, 0x3000, FLASH_NO_TRANSLATE), EFI_INVALID_PARAMETER);
  // Zero is a multiple of every block size, so an empty erase succeeds.
  EXPECT_EQ(Operations().Erase(BiosBase, 0, FLASH_NO_TRANSLATE), EFI_SUCCESS);
}

TEST_F(SpiOperationsTest, AProgramGoesIn64ByteChunksAndNeverAcrossAPageEnd) {
  AttachChip(0x1840EF);
  Bytes Data(300);
  // The values count up from 1 and wrap after 255, so neighbouring bytes differ and a chunk
  // written at a wrong offset shows up in the comparison.
  std::iota(Data.begin(), Data.end(), 1);
  // 0x2000C0 is exactly 64 bytes before a page end, so the first chunk is a full one. The other
  // 236 bytes fit in the next page as 64, 64, 64 and 44.
  EXPECT_EQ(ProgramAll(0x2000C0, Data, FLASH_NO_TRANSLATE),
            (std::vector<UINT32>{64, 64, 64, 64, 44}));
  EXPECT_EQ(ChipBytes(0x2000C0, 300), Data);
  Bytes Second(100, 0x5A);
  // 0x2010D0 is 48 bytes before the page end at 0x201100; the 52 bytes left over go into the next
  // page in one chunk.
  EXPECT_EQ(ProgramAll(0x2010D0, Second, FLASH_NO_TRANSLATE), (std::vector<UINT32>{48, 52}))
      << "the first chunk ends at the page end";
}

TEST_F(SpiOperationsTest, ProgrammingWithoutAnEraseLeavesTheAndAndAnEraseBringsFFhBack) {
  AttachChip(0x1840EF);
  const UINTN Mapped = 0xFFFFF000; // the last 4 KiB of the BIOS region
  ProgramAll(Mapped, Bytes(16, 0xF0), FLASH_TRANSLATE);
  UINT32 Length = 16;
  Bytes Again(16, 0x3C);
  // The controller programs, but the chip can only clear bits: the verify
  // finds F0h AND 3Ch and the program fails.
  EXPECT_FALSE(Operations().Program(Mapped, Again.data(), &Length, FLASH_TRANSLATE));
  // F0h AND 3Ch is 30h: the chip has changed even though the program reported failure.
  EXPECT_EQ(ChipBytes(ChipEnd - 0x1000, 16), Bytes(16, 0x30));
  EXPECT_EQ(Operations().Erase(Mapped, 0x1000, FLASH_TRANSLATE), EFI_SUCCESS);
  EXPECT_EQ(ChipBytes(ChipEnd - 0x1000, 0x1000), Bytes(0x1000, 0xFF));
  EXPECT_TRUE(Operations().Erase4K(Mapped));
}

TEST_F(SpiOperationsTest, ABusyChipIsWaitedForAfterEveryEraseAndProgram) {
  spi::SpiFlashDescription Description;
  Description.Chip.BusyReadsAfterErase = 40;
  Description.Chip.BusyReadsAfterProgram = 5;
  Attach(Description);
  // An erase of a block that already reads blank succeeds as it is, so data goes in first to give
  // the erase something to clear.
  ProgramAll(BiosBase, Bytes(64, 0x11), FLASH_NO_TRANSLATE);
  EXPECT_EQ(Operations().Erase(BiosBase, 0x2000, FLASH_NO_TRANSLATE), EFI_SUCCESS);
  EXPECT_EQ(ChipBytes(BiosBase, 64), Bytes(64, 0xFF));
  EXPECT_EQ(Flash->Chip().RefusedCommands(), 0u) << "no command reached the chip while busy";
  // The bound is 40 busy reads after an erase plus 5 after the program. It is a minimum, so
  // further status reads do not fail the test.
  EXPECT_GE(Flash->Chip().StatusReads(), 45u);
}

TEST_F(SpiOperationsTest, UnprotectWritesTheStatusOnlyWhenProtectBitsAreSet) {
  AttachChip(0x1840EF);
  EXPECT_EQ(Flash->Chip().StatusWrites(), 0u) << "a chip without protect bits";
  spi::SpiFlashDescription Description;
  Description.Chip.Status = 0x1C | 0x40;
  Attach(Description);
  EXPECT_EQ(Flash->Chip().StatusWrites(), 1u) << "the controller set-up unprotects";
  // The status starts as 5Ch. Clearing the protect bits 1Ch leaves 40h, which shows that the write
  // keeps the bits outside the mask.
  EXPECT_EQ(Flash->Chip().ReadStatus(), 0x40) << "only the part's protect mask is cleared";
  // The protect bits are already clear, so this call finds nothing to do and the count stays at 1.
  Operations().Unprotect(0, 0, FLASH_NO_TRANSLATE);
  EXPECT_EQ(Flash->Chip().StatusWrites(), 1u);

  // Attach builds a new chip from the same description, so the protect bits are set again and the
  // write counter starts from zero.
  Description.StatusWritesLocked = true;
  Attach(Description);
  EXPECT_EQ(Flash->Chip().StatusWrites(), 0u) << "status writes are disabled";
  EXPECT_EQ(Operations().Erase(BiosBase, 0x1000, FLASH_NO_TRANSLATE), EFI_SUCCESS)
      << "the block reads blank already";
  UINT32 Length = 4;
  Bytes Data(4, 0);
  EXPECT_FALSE(Operations().Program(BiosBase, Data.data(), &Length, FLASH_NO_TRANSLATE))
      << "a protected chip takes no write";
}

TEST_F(SpiOperationsTest, AddressesPastTheHighestRegionLimitAreRefused) {
  AttachChip(0x1840EF, 16u << 20);
  UINT8 Buffer[8];
  UINT32 Remaining = 8;
  EXPECT_EQ(Operations().Read(ChipEnd, Buffer, &Remaining, FLASH_NO_TRANSLATE), 0u);
  EXPECT_EQ(Remaining, 8u);
  // The start is still inside the chip and only the end, 0x1001000, passes the limit, so the check
  // has to cover the whole range.
  EXPECT_EQ(Operations().Erase(ChipEnd - 0x1000, 0x2000, FLASH_NO_TRANSLATE),
            EFI_INVALID_PARAMETER);
  UINT32 Length = 8;
  EXPECT_FALSE(Operations().Program(ChipEnd, Buffer, &Length, FLASH_NO_TRANSLATE));
}

TEST_F(SpiOperationsTest, TheBiosRegionIsReadMappedUnlessTopSwapIsOnInBothDevices) {
  AttachChip(0x1840EF);
  ProgramAll(ChipEnd - 64, Bytes(64, 0xA5), FLASH_NO_TRANSLATE);
  UINT8 Buffer[64];
  UINT32 Remaining = 64;
  // Taken after the programming, whose own cycles must not count against the read.
  const unsigned Cycles = Flash->Controller().Cycles();
  EXPECT_EQ(Operations().Read(0xFFFFFFC0, Buffer, &Remaining, FLASH_TRANSLATE), 64u);
  EXPECT_EQ(Bytes(Buffer, Buffer + 64), Bytes(64, 0xA5));
  EXPECT_EQ(Flash->Controller().Cycles(), Cycles) << "read through the mapped copy";

  spi::SpiFlashDescription TopSwap;
  TopSwap.TopSwap = true;
  Attach(TopSwap);
  // A pattern other than A5h is needed because Buffer still holds the bytes of the first read.
  ProgramAll(ChipEnd - 64, Bytes(64, 0x5A), FLASH_NO_TRANSLATE);
  const unsigned Before = Flash->Controller().Cycles();
  Remaining = 64;
  EXPECT_EQ(Operations().Read(0xFFFFFFC0, Buffer, &Remaining, FLASH_TRANSLATE), 64u);
  EXPECT_EQ(Bytes(Buffer, Buffer + 64), Bytes(64, 0x5A));
  // 64 bytes fit into one read chunk, hence exactly one more cycle.
  EXPECT_EQ(Flash->Controller().Cycles(), Before + 1) << "read through the controller";
}

TEST_F(SpiOperationsTest, EraseBlockSizesListTheControllers64KiBEraseBesideThePartsBlock) {
  AttachChip(0x1840EF);
  const UINT32 *Sizes = nullptr;
  UINTN Count = 0;
  EXPECT_FALSE(Operations().GetEraseBlockSizes(nullptr, &Count));
  ASSERT_TRUE(Operations().GetEraseBlockSizes(&Sizes, &Count));
  EXPECT_EQ(Count, 1u) << "no capability table in the descriptor: nothing programmed";
  EXPECT_EQ(Sizes[0], 0x1000u);
  // The next call already reports the second size, so the list follows the register and is not
  // fixed at set-up.
  MmioWrite32(0xFE010000 + SPI_LVSCC, 1u << 29);
  ASSERT_TRUE(Operations().GetEraseBlockSizes(&Sizes, &Count));
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Sizes[1], 0x10000u);
  // Acquire returns whether the flash was already taken: FALSE for the first caller, TRUE while it
  // is held, and FALSE again after Release.
  EXPECT_FALSE(Operations().Acquire());
  EXPECT_TRUE(Operations().Acquire());
  Operations().Release();
  EXPECT_FALSE(Operations().Acquire());
}

} // namespace
} // namespace hostdxe::testing
