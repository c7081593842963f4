// SPDX-License-Identifier: MIT
//
// The legacy devices loaders find on every PC: COM1, whose output is kept
// line by line, and the CMOS clock, which tells the virtual clock's time.
#include <gtest/gtest.h>

#include "host/core/HardwareBus.h"
#include "host/core/Trace.h"
#include "host/core/VirtualClock.h"
#include "host/devices/isa/RealTimeClock.h"
#include "host/devices/isa/SerialPort.h"

namespace hostdxe::isa {
namespace {

TEST(SerialPort, TransmittedLinesBecomeConsoleRecordsAndTheTransmitterIsAlwaysReady) {
  VirtualClock Clock;
  Trace Events;
  Events.Activate();
  HardwareBus Bus(Clock);
  {
    SerialPort Com1(Bus);
    EXPECT_EQ(Bus.IoRead(0x3FD, 1) & 0x60, 0x60u); // line status: ready to send
    for (char Character : std::string("first line\r\nsecond")) {
      Bus.IoWrite(0x3F8, 1, static_cast<std::uint8_t>(Character));
    }
    // The divisor latch takes the data port while it is set.
    Bus.IoWrite(0x3FB, 1, 0x80);
    Bus.IoWrite(0x3F8, 1, 0x01);
    Bus.IoWrite(0x3FB, 1, 0x03);
    EXPECT_EQ(Com1.Transmitted(), "first line\r\nsecond");
  }
  Events.Deactivate();
  const std::vector<TraceRecord> Lines = Events.Find(TraceKind::Console);
  ASSERT_EQ(Lines.size(), 2u);
  EXPECT_EQ(Lines[0]["stream"], "serial");
  EXPECT_EQ(Lines[0]["text"], "first line");
  EXPECT_EQ(Lines[1]["text"], "second"); // the rest, when the port goes away
}

TEST(RealTimeClock, TellsTheVirtualClocksDateAndTimeInBcd) {
  VirtualClock Clock; // 2026-01-01 00:00:00, a Thursday
  Clock.Advance((13ull * 3600 + 45 * 60 + 7) * 1'000'000'000);
  HardwareBus Bus(Clock);
  RealTimeClock Rtc(Bus, Clock);
  auto Read = [&Bus](std::uint8_t Index) {
    Bus.IoWrite(0x70, 1, Index);
    return Bus.IoRead(0x71, 1);
  };
  EXPECT_EQ(Read(0x00), 0x07u);
  EXPECT_EQ(Read(0x02), 0x45u);
  EXPECT_EQ(Read(0x04), 0x13u);
  EXPECT_EQ(Read(0x06), 0x05u);
  EXPECT_EQ(Read(0x07), 0x01u);
  EXPECT_EQ(Read(0x08), 0x01u);
  EXPECT_EQ(Read(0x09), 0x26u);
  EXPECT_EQ(Read(0x32), 0x20u);
  EXPECT_EQ(Read(0x0A) & 0x80, 0u); // no update in progress
  EXPECT_EQ(Read(0x8B), 0x02u);     // NMI mask bit aside: 24-hour BCD
}

} // namespace
} // namespace hostdxe::isa
