// SPDX-License-Identifier: MIT
//
// The machine's buses as the firmware sees them through common/HardwareAccess.h:
// I/O ports, memory-mapped device registers, model-specific registers, the
// time-stamp counter, the interrupt flag and cache write-backs. Device models
// plug into it by registering I/O ranges and MMIO regions.
//
// Built-in ports: 0x80 records POST codes (and reads back the last one);
// 0x1808 is the 24-bit ACPI power-management timer at 3,579,545 Hz, driven by
// the virtual clock; 0x1854 is a 32-bit register the machine keeps. Every
// PM-timer read, TSC read and CpuPause advances the clock by a small fixed
// step, so that busy-wait loops on either counter terminate.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "host/core/VirtualClock.h"

namespace hostdxe {

class Trace;

// Access widths in bytes: 1, 2, 4 or 8.
using AccessWidth = unsigned;

// A device model's view of an I/O range or MMIO region: Offset counts from
// the start of the range. Reads return the value in the low Width bytes.
struct BusDevice {
  std::function<std::uint64_t(std::uint64_t Offset, AccessWidth Width)> Read;
  std::function<void(std::uint64_t Offset, AccessWidth Width, std::uint64_t Value)> Write;
};

struct PostCode {
  std::uint32_t Value;
  AccessWidth Width;
  std::uint64_t Nanoseconds; // virtual time of the write
};

class HardwareBus {
public:
  static constexpr std::uint16_t PostCodePort = 0x80;
  static constexpr std::uint16_t PmTimerPort = 0x1808;
  static constexpr std::uint16_t MachineRegisterPort = 0x1854;
  static constexpr std::uint64_t PmTimerFrequency = 3579545;
  static constexpr std::uint32_t PmTimerMask = 0xFFFFFF;

  struct Timing {
    std::uint64_t TscFrequency = 2'400'000'000;
    std::uint64_t PmTimerReadStepNs = 1000;
    std::uint64_t TscReadStepNs = 10;
    std::uint64_t PauseStepNs = 10;
  };

  explicit HardwareBus(VirtualClock &Clock, Trace *EventTrace = nullptr);
  HardwareBus(VirtualClock &Clock, Timing Steps, Trace *EventTrace = nullptr);
  ~HardwareBus();
  HardwareBus(const HardwareBus &) = delete;
  HardwareBus &operator=(const HardwareBus &) = delete;

  // The bus the firmware's hardware access routines reach; one at a time.
  // Activate makes this bus the active one until Deactivate or destruction.
  static HardwareBus *Active();
  void Activate();
  void Deactivate();

  // I/O port space. Unclaimed ports read as all ones; writes to them vanish.
  std::uint32_t IoRead(std::uint16_t Port, AccessWidth Width);
  void IoWrite(std::uint16_t Port, AccessWidth Width, std::uint32_t Value);
  // Claims Count ports from Base; throws std::invalid_argument on overlap.
  void RegisterIoRange(std::uint16_t Base, std::uint32_t Count, BusDevice Device);
  void UnregisterIoRange(std::uint16_t Base);

  // MMIO. An access must lie wholly inside one region to reach its device;
  // any other reads as all ones and writes vanish.
  std::uint64_t MmioRead(std::uint64_t Address, AccessWidth Width);
  void MmioWrite(std::uint64_t Address, AccessWidth Width, std::uint64_t Value);
  // Whether an access of Width bytes at Address lies wholly inside a region.
  bool ClaimsMmio(std::uint64_t Address, AccessWidth Width) const;
  // Throws std::invalid_argument for an empty region or one that overlaps.
  void RegisterMmioRegion(std::uint64_t Base, std::uint64_t Size, BusDevice Device);
  void UnregisterMmioRegion(std::uint64_t Base);

  // Model-specific registers: unmodelled ones read as 0.
  std::uint64_t ReadMsr(std::uint32_t Index) const;
  void WriteMsr(std::uint32_t Index, std::uint64_t Value);

  std::uint64_t ReadTsc();
  void Pause();
  // The current PM-timer count without advancing the clock.
  std::uint32_t PmTimerValue() const;

  bool InterruptsEnabled() const { return Interrupts; }
  void SetInterruptsEnabled(bool Enabled) { Interrupts = Enabled; }

  void WriteBackCaches() { ++CacheWriteBacks; }
  std::uint64_t CacheWriteBackCount() const { return CacheWriteBacks; }

  const std::vector<PostCode> &PostCodes() const { return PostCodeLog; }
  std::uint32_t MachineRegister() const { return MachineRegisterValue; }
  void SetMachineRegister(std::uint32_t Value) { MachineRegisterValue = Value; }

  VirtualClock &Clock() { return ClockRef; }

private:
  struct Range {
    std::uint64_t Size;
    BusDevice Device;
  };
  static const Range *FindRange(const std::map<std::uint64_t, Range> &Ranges, std::uint64_t Address,
                                AccessWidth Width, std::uint64_t &Base);
  static void InsertRange(std::map<std::uint64_t, Range> &Ranges, std::uint64_t Base,
                          std::uint64_t Size, BusDevice Device);
  std::uint32_t ReadMachineRegister(std::uint16_t Port, AccessWidth Width) const;
  void WriteMachineRegister(std::uint16_t Port, AccessWidth Width, std::uint32_t Value);

  VirtualClock &ClockRef;
  Timing Steps;
  Trace *Recorder;
  std::map<std::uint64_t, Range> IoRanges;
  std::map<std::uint64_t, Range> MmioRegions;
  std::map<std::uint32_t, std::uint64_t> Msrs;
  std::vector<PostCode> PostCodeLog;
  std::uint32_t MachineRegisterValue = 0;
  bool Interrupts = true;
  std::uint64_t CacheWriteBacks = 0;
};

} // namespace hostdxe
