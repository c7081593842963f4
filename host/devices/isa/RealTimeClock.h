// SPDX-License-Identifier: MIT
//
// The CMOS real-time clock at I/O ports 70h (index) and 71h (data): the
// date and time of the virtual clock (the same as GetTime gives), in BCD
// and 24-hour form, never in the middle of an update. Writes to the time
// registers are ignored; the other bytes of the CMOS keep what is written.
#pragma once

#include <array>
#include <cstdint>

#include "host/core/HardwareBus.h"
#include "host/core/VirtualClock.h"

namespace hostdxe::isa {

class RealTimeClock {
public:
  static constexpr std::uint16_t IndexPort = 0x70;

  RealTimeClock(HardwareBus &Bus, const VirtualClock &Clock);
  ~RealTimeClock();
  RealTimeClock(const RealTimeClock &) = delete;
  RealTimeClock &operator=(const RealTimeClock &) = delete;

  // The byte at Index (0-127), as the data port reads it.
  std::uint8_t Register(std::uint8_t Index) const;

private:
  HardwareBus &Machine;
  const VirtualClock &Time;
  std::uint8_t Selected = 0;
  std::array<std::uint8_t, 128> Cmos{};
};

} // namespace hostdxe::isa
