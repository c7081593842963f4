// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "common/Delay.h"
#include "host/core/HardwareBus.h"

namespace {

using hostdxe::HardwareBus;

// Reads leave the clock alone and each pause moves it by a little less than
// one timer tick, so the loop sees every count and the timer value after the
// wait is the one the wait ended on.
HardwareBus::Timing ExactSteps() {
  HardwareBus::Timing Steps;
  Steps.PmTimerReadStepNs = 0;
  Steps.PauseStepNs = 279; // one tick is 279.37 ns
  return Steps;
}

// Moves the clock to the first nanosecond at which the timer reads Count.
void MoveTimerTo(hostdxe::VirtualClock &Clock, UINT64 Count) {
  UINT64 Target =
      (Count * 1000000000ULL + HardwareBus::PmTimerFrequency - 1) / HardwareBus::PmTimerFrequency;
  Clock.Advance(Target - Clock.Nanoseconds());
}

UINT32 TicksBetween(UINT32 Before, UINT32 After) {
  return (After - Before) & HardwareBus::PmTimerMask;
}

TEST(DelayTest, OneSecondIsExactlyTheTimerFrequencyAlsoAcrossTheWrap) {
  for (UINT64 StartCount : {UINT64{0x10}, UINT64{0xFFFF00}}) {
    SCOPED_TRACE(StartCount);
    hostdxe::VirtualClock Clock;
    HardwareBus Bus(Clock, ExactSteps());
    Bus.Activate();
    MoveTimerTo(Clock, StartCount);
    UINT32 Before = Bus.PmTimerValue();
    ASSERT_EQ(Before, StartCount);
    EXPECT_EQ(MicroDelay(1000000), 1000000u);
    EXPECT_EQ(TicksBetween(Before, Bus.PmTimerValue()), 3579545u);
  }
}

TEST(DelayTest, LongWaitsAreSplitIntoChunksThatEachEndOnTime) {
  // A whole number of chunks (no remainder), a chunk and a remainder, a
  // single tick, and nothing at all.
  for (UINT64 Ticks : {UINT64{1} << 22, (UINT64{1} << 22) + 100, UINT64{1}, UINT64{0}}) {
    SCOPED_TRACE(Ticks);
    hostdxe::VirtualClock Clock;
    HardwareBus Bus(Clock, ExactSteps());
    Bus.Activate();
    MoveTimerTo(Clock, 0xFFFFF0);
    UINT32 Before = Bus.PmTimerValue();
    PmTimerWait(Ticks);
    EXPECT_EQ(TicksBetween(Before, Bus.PmTimerValue()), Ticks % (UINT64{1} << 24));
  }
}

TEST(DelayTest, ACoarseClockEndsTheWaitAtTheFirstReadPastTheTarget) {
  hostdxe::VirtualClock Clock;
  HardwareBus Bus(Clock); // each read moves the clock by about 3.6 ticks
  Bus.Activate();
  UINT32 Before = Bus.PmTimerValue();
  EXPECT_EQ(MicroDelay(250), 250u);
  UINT32 Waited = TicksBetween(Before, Bus.PmTimerValue());
  EXPECT_GE(Waited, 250u * 3579545u / 1000000u);
  EXPECT_LE(Waited, 250u * 3579545u / 1000000u + 8u);

  UINT64 Now = Clock.Nanoseconds();
  EXPECT_EQ(MicroDelay(0), 0u);
  EXPECT_EQ(Clock.Nanoseconds(), Now);
}

} // namespace
