// SPDX-License-Identifier: MIT
//
// Simulated time of one machine. Nothing on the host ever sleeps: Stall, the
// power-management timer and the time-stamp counter all read and advance this
// clock, so a boot takes as long as its computation, never its delays.
#pragma once

#include <cstdint>

namespace hostdxe {

class VirtualClock {
public:
  // The wall-clock time (seconds since 1970-01-01 00:00:00 UTC) that
  // simulated time 0 stands for; GetTime reports it plus the elapsed time.
  static constexpr std::int64_t DefaultEpochSeconds = 1767225600; // 2026-01-01 00:00:00

  explicit VirtualClock(std::int64_t EpochSeconds = DefaultEpochSeconds) : Epoch(EpochSeconds) {}

  std::uint64_t Nanoseconds() const { return Now; }
  void Advance(std::uint64_t Nanoseconds) { Now += Nanoseconds; }
  void AdvanceMicroseconds(std::uint64_t Microseconds) { Now += Microseconds * 1000; }

  std::int64_t EpochSeconds() const { return Epoch; }
  void SetEpochSeconds(std::int64_t Seconds) { Epoch = Seconds; }

private:
  std::uint64_t Now = 0;
  std::int64_t Epoch;
};

} // namespace hostdxe
