// SPDX-License-Identifier: MIT
#include "host/devices/isa/RealTimeClock.h"

#include "host/core/RuntimeServices.h"

namespace hostdxe::isa {

namespace {

// Answers the CMOS index and data ports from the virtual clock. The constructor sets the status
// bytes and registers both ports; a write to the first selects a byte, and a read of the second
// gets it through Register, which derives the time afresh on each call instead of storing it.
std::uint8_t Bcd(unsigned Value) {
  return static_cast<std::uint8_t>((Value / 10) << 4 | (Value % 10));
}

constexpr std::uint8_t StatusA = 0x26;   // 32.768 kHz base, 1024 Hz rate, no update running
constexpr std::uint8_t StatusB = 0x02;   // 24-hour, BCD
constexpr std::uint8_t StatusD = 0x80;   // the battery is good
constexpr std::uint8_t IndexMask = 0x7F; // bit 7 masks NMIs

} // namespace

RealTimeClock::RealTimeClock(HardwareBus &Bus, const VirtualClock &Clock)
    : Machine(Bus), Time(Clock) {
  Cmos[0x0A] = StatusA;
  Cmos[0x0B] = StatusB;
  Cmos[0x0D] = StatusD;
  Machine.RegisterIoRange(IndexPort, 2,
                          {[this](std::uint64_t Offset, AccessWidth) -> std::uint64_t {
                             return Offset == 0 ? Selected : Register(Selected);
                           },
                           [this](std::uint64_t Offset, AccessWidth, std::uint64_t Value) {
                             if (Offset == 0) {
                               Selected = static_cast<std::uint8_t>(Value) & IndexMask;
                             } else if (Selected >= 0x0E) {
                               // Writes to indexes 0x00 to 0x0D are dropped, which keeps the time
                               // tied to the clock and the status bytes as the constructor set
                               // them.
                               Cmos[Selected] = static_cast<std::uint8_t>(Value);
                             }
                           }});
}

RealTimeClock::~RealTimeClock() {
  // The handlers capture this, so they must be gone before the object is.
  Machine.UnregisterIoRange(IndexPort);
}

std::uint8_t RealTimeClock::Register(std::uint8_t Index) const {
  const std::int64_t Seconds =
      Time.EpochSeconds() + static_cast<std::int64_t>(Time.Nanoseconds() / 1'000'000'000);
  const EFI_TIME Now = ToEfiTime(Seconds, 0);
  switch (Index & IndexMask) {
  case 0x00:
    return Bcd(Now.Second);
  case 0x02:
    return Bcd(Now.Minute);
  case 0x04:
    return Bcd(Now.Hour);
  case 0x06: // day of the week, 1 = Sunday; 1 January 1970 was a Thursday
    return Bcd(static_cast<unsigned>((Seconds / 86400 + 4) % 7 + 1));
  case 0x07:
    return Bcd(Now.Day);
  case 0x08:
    return Bcd(Now.Month);
  case 0x09:
    return Bcd(Now.Year % 100);
  case 0x32:
    // The century and the year within it are separate bytes: 2024 reads as 0x20 here and as 0x24
    // at index 0x09.
    return Bcd(Now.Year / 100);
  default:
    return Cmos[Index & IndexMask];
  }
}

} // namespace hostdxe::isa
