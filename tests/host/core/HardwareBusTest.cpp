// SPDX-License-Identifier: MIT
#include "host/core/HardwareBus.h"

#include <gtest/gtest.h>

#include "common/HardwareAccess.h"
#include "host/core/Trace.h"

namespace hostdxe {
namespace {

// Checks the simulated hardware bus through the same port, memory and processor access functions
// that firmware code calls. The constructor activates Bus, after which those free functions reach
// it, so a test can write through a function and inspect Bus, or the other way round. Bus takes
// its time from Clock and reports to Recorder. Both are declared before it because it is built
// from them and must be destroyed first.
class HardwareBusTest : public ::testing::Test {
protected:
  HardwareBusTest() { Bus.Activate(); }

  VirtualClock Clock;
  Trace Recorder;
  HardwareBus Bus{Clock, &Recorder};
};

TEST_F(HardwareBusTest, PmTimerCountsAt3579545HzAndWrapsAt24Bits) {
  EXPECT_EQ(IoRead32(0x1808), 0u);
  // Reads may move the clock, so the time already spent is subtracted to land on exactly one
  // second. The counter then holds 3579545, still below 2^24 = 16777216, so the mask changes
  // nothing yet.
  Clock.Advance(1'000'000'000 - Clock.Nanoseconds());
  EXPECT_EQ(Bus.PmTimerValue(), 3579545u & 0xFFFFFF);
  // 2^24 ticks later the counter has wrapped to the same value.
  std::uint64_t WrapNs = (std::uint64_t{1} << 24) * 1'000'000'000 / 3579545 + 1;
  // WrapNs is about 4.687 seconds, with 1 added to make up for the division rounding down.
  std::uint32_t Before = Bus.PmTimerValue();
  Clock.Advance(WrapNs);
  // Rounding can add one tick. The subtraction is unsigned, so a counter that fell short would
  // give a huge number and fail.
  EXPECT_LE(Bus.PmTimerValue() - Before, 1u);
  EXPECT_LE(IoRead32(0x1808), 0xFFFFFFu);
}

TEST_F(HardwareBusTest, PmTimerReadsAdvanceTimeSoBusyWaitsEnd) {
  // The loop shape of a 24-bit timer wait: spin until bit 23 of
  // (Start + N - Now) is set.
  const std::uint32_t Ticks = 3579545 / 1000; // one millisecond
  // Ticks is 3579. While time remains the difference is small and bit 23 is clear. At Start + 3580
  // it becomes -1, which is 0xFFFFFFFF, and the set bit ends the loop.
  std::uint32_t Start = IoRead32(0x1808);
  std::uint64_t Reads = 0;
  while ((((Start + Ticks - IoRead32(0x1808)) >> 23) & 1) == 0) {
    CpuPause();
    // Without this bound, a clock that stands still would hang the test instead of failing it.
    ASSERT_LT(++Reads, 100'000u) << "the timer does not advance";
  }
  EXPECT_NEAR(static_cast<double>(Clock.Nanoseconds()), 1e6, 2e3);
}

TEST_F(HardwareBusTest, PostCodesAreRecordedInOrderAndInTheTrace) {
  IoWrite8(0x80, 0x12);
  IoWrite8(0x80, 0xA5);
  ASSERT_EQ(Bus.PostCodes().size(), 2u);
  EXPECT_EQ(Bus.PostCodes()[0].Value, 0x12u);
  EXPECT_EQ(Bus.PostCodes()[1].Value, 0xA5u);
  // Reading the port gives back the last code written.
  EXPECT_EQ(IoRead8(0x80), 0xA5);
  auto Records = Recorder.Find(TraceKind::PostCode);
  ASSERT_EQ(Records.size(), 2u);
  EXPECT_EQ(Records[1]["value"], 0xA5);
}

TEST_F(HardwareBusTest, MachineRegisterKeepsItsValueAcrossWidths) {
  // Bits 23, 22 and 15 are set. Clearing 15 and 22 must leave bit 23 alone, which is 0x00800000.
  Bus.SetMachineRegister(0x00C08000);
  IoWrite32(0x1854, IoRead32(0x1854) & ~((1u << 15) | (1u << 22)));
  EXPECT_EQ(Bus.MachineRegister(), 0x00800000u);
  // Port 0x1857 is the top byte of the register at 0x1854. The 16-bit read at 0x1856 then takes
  // bytes 2 and 3, 0x80 and 0xAB, low byte first.
  IoWrite8(0x1857, 0xAB);
  EXPECT_EQ(IoRead16(0x1856), 0xAB80);
  EXPECT_EQ(Bus.MachineRegister(), 0xAB800000u);
}

TEST_F(HardwareBusTest, UnclaimedAccessesReadAllOnes) {
  EXPECT_EQ(IoRead8(0x60), 0xFF);
  EXPECT_EQ(IoRead16(0x1808), 0xFFFF) << "the timer decodes only 32-bit reads";
  EXPECT_EQ(MmioRead32(0xFED00000), 0xFFFFFFFFu);
  EXPECT_EQ(MmioRead64(0), ~0ull);
}

TEST_F(HardwareBusTest, MmioRegionsRouteToTheirDeviceUntilUnregistered) {
  std::uint64_t Stored = 0;
  std::uint64_t LastOffset = 0;
  // The handlers receive offsets from the region's base, not addresses. They ignore the width, so
  // cutting 0xDEADBEEF down to 0xBEEF for a 16-bit read is the bus's work.
  Bus.RegisterMmioRegion(0xFE000000, 0x1000,
                         {[&](std::uint64_t Offset, AccessWidth) {
                            LastOffset = Offset;
                            return Stored;
                          },
                          [&](std::uint64_t Offset, AccessWidth, std::uint64_t Value) {
                            LastOffset = Offset;
                            Stored = Value;
                          }});
  MmioWrite32(0xFE000010, 0xDEADBEEF);
  EXPECT_EQ(LastOffset, 0x10u);
  // Two bytes from offset 0xFFE end exactly at the region's limit and still belong to it, while
  // four bytes would run past it.
  EXPECT_EQ(MmioRead16(0xFE000FFE), 0xBEEF);
  EXPECT_EQ(MmioRead32(0xFE000FFE), 0xFFFFFFFFu) << "an access crossing the region's end";
  // One region starts inside the existing one and the next ends inside it, so overlap is refused
  // from either side.
  EXPECT_THROW(Bus.RegisterMmioRegion(0xFE000800, 0x1000, {}), std::invalid_argument);
  EXPECT_THROW(Bus.RegisterMmioRegion(0xFDFFF800, 0x1000, {}), std::invalid_argument);
  Bus.UnregisterMmioRegion(0xFE000000);
  EXPECT_EQ(MmioRead32(0xFE000010), 0xFFFFFFFFu);
}

TEST_F(HardwareBusTest, IoRangesRouteToTheirDevice) {
  std::uint32_t Address = 0;
  Bus.RegisterIoRange(0xCF8, 8,
                      {[&](std::uint64_t Offset, AccessWidth) -> std::uint64_t {
                         // Offset 0 is port 0xCF8 and gives back what was written. Port 0xCFC is
                         // offset 4 and gets the constant.
                         return Offset == 0 ? Address : 0x8086;
                       },
                       [&](std::uint64_t Offset, AccessWidth, std::uint64_t Value) {
                         if (Offset == 0) {
                           Address = static_cast<std::uint32_t>(Value);
                         }
                       }});
  IoWrite32(0xCF8, 0x8000F800);
  EXPECT_EQ(IoRead32(0xCF8), 0x8000F800u);
  EXPECT_EQ(IoRead16(0xCFC), 0x8086);
}

TEST_F(HardwareBusTest, MsrsTscInterruptsAndCaches) {
  // A register that was never written reads as zero.
  EXPECT_EQ(AsmReadMsr64(0x1B), 0u);
  EXPECT_EQ(AsmWriteMsr64(0x1B, 0xFEE00900), 0xFEE00900u);
  EXPECT_EQ(AsmReadMsr64(0x1B), 0xFEE00900u);

  std::uint64_t First = AsmReadTsc();
  // Two reads in a row must differ, so reading the counter has to move time forward.
  EXPECT_LT(First, AsmReadTsc());

  EXPECT_TRUE(GetInterruptState());
  DisableInterrupts();
  EXPECT_FALSE(GetInterruptState());
  EXPECT_FALSE(SetInterruptState(FALSE));
  EnableInterrupts();
  EXPECT_TRUE(GetInterruptState());

  AsmWbinvd();
  AsmWbinvd();
  EXPECT_EQ(Bus.CacheWriteBackCount(), 2u);
}

} // namespace
} // namespace hostdxe
