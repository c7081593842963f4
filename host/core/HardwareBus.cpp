// SPDX-License-Identifier: MIT
#include "host/core/HardwareBus.h"

#include <stdexcept>
#include <string>

#include "host/core/Trace.h"

namespace hostdxe {

namespace {

// Shared by all buses and non-owning: it names the bus that the firmware's access routines reach,
// or is null when none is active.
HardwareBus *ActiveBus = nullptr;

std::uint64_t AllOnes(AccessWidth Width) {
  // Shifting a 64-bit value by 64 is undefined, so width 8 is handled apart. Width 2 gives (1 <<
  // 16) - 1 = 0xFFFF.
  return Width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (Width * 8)) - 1;
}

void CheckWidth(AccessWidth Width) {
  if (Width != 1 && Width != 2 && Width != 4 && Width != 8) {
    throw std::invalid_argument("bus access of width " + std::to_string(Width));
  }
}

} // namespace

HardwareBus::HardwareBus(VirtualClock &Clock, Trace *EventTrace)
    : HardwareBus(Clock, Timing{}, EventTrace) {}

HardwareBus::HardwareBus(VirtualClock &Clock, Timing StepSettings, Trace *EventTrace)
    : ClockRef(Clock), Steps(StepSettings), Recorder(EventTrace) {}

HardwareBus::~HardwareBus() {
  // Keeps ActiveBus from pointing at a destroyed bus.
  Deactivate();
}

HardwareBus *HardwareBus::Active() {
  return ActiveBus;
}

void HardwareBus::Activate() {
  ActiveBus = this;
}

void HardwareBus::Deactivate() {
  // Another bus may have been activated since. Retiring this one must then leave the newer one in
  // place.
  if (ActiveBus == this) {
    ActiveBus = nullptr;
  }
}

const HardwareBus::Range *HardwareBus::FindRange(const std::map<std::uint64_t, Range> &Ranges,
                                                 std::uint64_t Address, AccessWidth Width,
                                                 std::uint64_t &Base) {
  // upper_bound finds the first range starting after Address. Stored ranges never overlap, so only
  // the one just before it can hold Address.
  auto Next = Ranges.upper_bound(Address);
  if (Next == Ranges.begin()) {
    return nullptr;
  }
  auto Found = std::prev(Next);
  std::uint64_t Offset = Address - Found->first;
  // Comparing the room left, rather than Offset + Width, cannot overflow, and the first test keeps
  // the subtraction from wrapping. With Size 8 and Offset 6, a 4-byte access has only 2 bytes left
  // and is refused.
  if (Offset >= Found->second.Size || Found->second.Size - Offset < Width) {
    return nullptr;
  }
  Base = Found->first;
  return &Found->second;
}

void HardwareBus::InsertRange(std::map<std::uint64_t, Range> &Ranges, std::uint64_t Base,
                              std::uint64_t Size, BusDevice Device) {
  // A sum that wraps past 64 bits comes out below Base. This also refuses a range ending exactly
  // at 2^64, where the sum is 0.
  if (Size == 0 || Base + Size < Base) {
    throw std::invalid_argument("bus range at " + std::to_string(Base) + " has a bad size");
  }
  // Since stored ranges are disjoint, checking the two neighbours is enough. A range with the same
  // Base is found as Next and counts as an overlap, while ranges that merely touch are accepted.
  auto Next = Ranges.lower_bound(Base);
  bool OverlapsNext = Next != Ranges.end() && Next->first < Base + Size;
  bool OverlapsPrevious =
      Next != Ranges.begin() && std::prev(Next)->first + std::prev(Next)->second.Size > Base;
  if (OverlapsNext || OverlapsPrevious) {
    throw std::invalid_argument("bus range at " + std::to_string(Base) +
                                " overlaps a registered range");
  }
  Ranges.emplace(Base, Range{Size, std::move(Device)});
}

void HardwareBus::RegisterIoRange(std::uint16_t Base, std::uint32_t Count, BusDevice Device) {
  // The sum is made in 64 bits so a large Count cannot wrap. Base 0xFFF8 with Count 8 reaches
  // 0x10000 and passes; Count 9 does not.
  if (Base + static_cast<std::uint64_t>(Count) > 0x10000) {
    throw std::invalid_argument("I/O range at " + std::to_string(Base) + " ends beyond 0xFFFF");
  }
  InsertRange(IoRanges, Base, Count, std::move(Device));
}

void HardwareBus::UnregisterIoRange(std::uint16_t Base) {
  IoRanges.erase(Base);
}

void HardwareBus::RegisterMmioRegion(std::uint64_t Base, std::uint64_t Size, BusDevice Device) {
  InsertRange(MmioRegions, Base, Size, std::move(Device));
}

void HardwareBus::UnregisterMmioRegion(std::uint64_t Base) {
  MmioRegions.erase(Base);
}

std::uint32_t HardwareBus::PmTimerValue() const {
  // The product needs 128 bits: it would outgrow 64 after about 86 minutes of virtual time.
  // 1,000,000 ns gives 3579 ticks.
  auto Ticks =
      static_cast<unsigned __int128>(ClockRef.Nanoseconds()) * PmTimerFrequency / 1'000'000'000u;
  return static_cast<std::uint32_t>(Ticks) & PmTimerMask;
}

std::uint32_t HardwareBus::ReadMachineRegister(std::uint16_t Port, AccessWidth Width) const {
  // Callers have checked that the access lies inside the four register bytes. Port 0x1856 gives a
  // shift of 16, so a 2-byte read returns the upper half.
  unsigned Shift = (Port - MachineRegisterPort) * 8;
  return static_cast<std::uint32_t>((MachineRegisterValue >> Shift) & AllOnes(Width));
}

void HardwareBus::WriteMachineRegister(std::uint16_t Port, AccessWidth Width, std::uint32_t Value) {
  unsigned Shift = (Port - MachineRegisterPort) * 8;
  auto Mask = static_cast<std::uint32_t>(AllOnes(Width) << Shift);
  // Bytes outside the access keep their value: a 1-byte write to 0x1855 has mask 0xFF00 and
  // changes only bits 8 to 15.
  MachineRegisterValue = (MachineRegisterValue & ~Mask) | ((Value << Shift) & Mask);
}

std::uint32_t HardwareBus::IoRead(std::uint16_t Port, AccessWidth Width) {
  CheckWidth(Width);
  // Built-in ports are tested before registered ranges and so take precedence. A narrower read of
  // the timer port falls through to those ranges.
  if (Port == PmTimerPort && Width == 4) {
    // The timer advances on every read so that a loop waiting for it ends.
    std::uint32_t Value = PmTimerValue();
    ClockRef.Advance(Steps.PmTimerReadStepNs);
    return Value;
  }
  if (Port == PostCodePort && !PostCodeLog.empty()) {
    return static_cast<std::uint32_t>(PostCodeLog.back().Value & AllOnes(Width));
  }
  if (Port >= MachineRegisterPort && Port + Width <= MachineRegisterPort + 4u) {
    return ReadMachineRegister(Port, Width);
  }
  std::uint64_t Base = 0;
  if (const Range *Found = FindRange(IoRanges, Port, Width, Base); Found && Found->Device.Read) {
    return static_cast<std::uint32_t>(Found->Device.Read(Port - Base, Width) & AllOnes(Width));
  }
  return static_cast<std::uint32_t>(AllOnes(Width));
}

void HardwareBus::IoWrite(std::uint16_t Port, AccessWidth Width, std::uint32_t Value) {
  CheckWidth(Width);
  Value = static_cast<std::uint32_t>(Value & AllOnes(Width));
  if (Port == PostCodePort) {
    PostCodeLog.push_back(PostCode{Value, Width, ClockRef.Nanoseconds()});
    if (Recorder) {
      Recorder->Record(TraceKind::PostCode, {{"value", Value}, {"width", Width}});
    }
    return;
  }
  if (Port >= MachineRegisterPort && Port + Width <= MachineRegisterPort + 4u) {
    // Taken before the write so the trace can show both states. Even for a partial write it
    // records the base port and the full 32-bit values.
    std::uint32_t Previous = MachineRegisterValue;
    WriteMachineRegister(Port, Width, Value);
    if (Recorder) {
      Recorder->Record(TraceKind::Note, {{"what", "register-write"},
                                         {"port", MachineRegisterPort},
                                         {"previous", Previous},
                                         {"value", MachineRegisterValue}});
    }
    return;
  }
  std::uint64_t Base = 0;
  if (const Range *Found = FindRange(IoRanges, Port, Width, Base); Found && Found->Device.Write) {
    Found->Device.Write(Port - Base, Width, Value);
  }
}

bool HardwareBus::ClaimsMmio(std::uint64_t Address, AccessWidth Width) const {
  std::uint64_t Base = 0;
  return FindRange(MmioRegions, Address, Width, Base) != nullptr;
}

std::uint64_t HardwareBus::MmioRead(std::uint64_t Address, AccessWidth Width) {
  CheckWidth(Width);
  std::uint64_t Base = 0;
  if (const Range *Found = FindRange(MmioRegions, Address, Width, Base);
      Found && Found->Device.Read) {
    return Found->Device.Read(Address - Base, Width) & AllOnes(Width);
  }
  return AllOnes(Width);
}

void HardwareBus::MmioWrite(std::uint64_t Address, AccessWidth Width, std::uint64_t Value) {
  CheckWidth(Width);
  std::uint64_t Base = 0;
  if (const Range *Found = FindRange(MmioRegions, Address, Width, Base);
      Found && Found->Device.Write) {
    Found->Device.Write(Address - Base, Width, Value & AllOnes(Width));
  }
}

std::uint64_t HardwareBus::ReadMsr(std::uint32_t Index) const {
  auto Found = Msrs.find(Index);
  // Looking up with find keeps a read from creating an entry.
  return Found == Msrs.end() ? 0 : Found->second;
}

void HardwareBus::WriteMsr(std::uint32_t Index, std::uint64_t Value) {
  Msrs[Index] = Value;
}

std::uint64_t HardwareBus::ReadTsc() {
  auto Ticks =
      static_cast<unsigned __int128>(ClockRef.Nanoseconds()) * Steps.TscFrequency / 1'000'000'000u;
  // The count is computed before the clock moves, so a read returns the time at which it began.
  ClockRef.Advance(Steps.TscReadStepNs);
  return static_cast<std::uint64_t>(Ticks);
}

void HardwareBus::Pause() {
  ClockRef.Advance(Steps.PauseStepNs);
}

} // namespace hostdxe
