// SPDX-License-Identifier: MIT
//
// The EFI_RUNTIME_SERVICES table of one boot: variables from a VariableStore,
// time from a VirtualClock, and ResetSystem, which records the reset and ends
// the boot (see BootEnd.h) instead of returning into the driver. With a
// capsule mailbox, UpdateCapsule keeps the capsules the platform processes
// for the next boot (Capsule.h says which) and QueryCapsuleCapabilities
// answers for them; without one both answer EFI_UNSUPPORTED, as do the
// services the platform does not model (wake-up timer, virtual address map).
//
// The EFIAPI entries reach the C++ object through one "current" pointer: the
// most recently constructed RuntimeServices is current until it is destroyed,
// when the one before it becomes current again.
#pragma once

#include <cstdint>

#include "uefi/Uefi.h"

namespace hostdxe {

class CapsuleMailbox;
class Trace;
class VariableStore;
class VirtualClock;

class RuntimeServices {
public:
  RuntimeServices(VariableStore &Variables, VirtualClock &Clock, Trace *EventTrace = nullptr);
  ~RuntimeServices();
  RuntimeServices(const RuntimeServices &) = delete;
  RuntimeServices &operator=(const RuntimeServices &) = delete;

  EFI_RUNTIME_SERVICES *Table() { return &Services; }
  // Recomputes the header CRC, for example after a driver replaced an entry.
  void UpdateCrc();

  VariableStore &Variables() { return Store; }
  VirtualClock &Clock() { return Time; }
  Trace *EventTrace() { return Recorder; }
  // Where accepted capsules wait for the next boot; null for none.
  void SetCapsuleMailbox(CapsuleMailbox *Mailbox) { Capsules = Mailbox; }
  // UpdateCapsule (Query false) and QueryCapsuleCapabilities (Query true).
  EFI_STATUS TakeCapsules(EFI_CAPSULE_HEADER **HeaderArray, UINTN CapsuleCount,
                          EFI_PHYSICAL_ADDRESS ScatterGatherList, bool Query,
                          UINT64 *MaximumCapsuleSize, EFI_RESET_TYPE *ResetType);
  std::uint64_t NextMonotonicCount() { return ++MonotonicCount; }

  static RuntimeServices *Current();

private:
  EFI_RUNTIME_SERVICES Services{};
  VariableStore &Store;
  VirtualClock &Time;
  Trace *Recorder;
  CapsuleMailbox *Capsules = nullptr;
  RuntimeServices *Previous;
  std::uint64_t MonotonicCount = 0;
};

// EFI_TIME of a wall-clock instant (UTC), and back; the conversions GetTime
// and SetTime use. FromEfiTime returns false for an invalid EFI_TIME.
EFI_TIME ToEfiTime(std::int64_t UnixSeconds, std::uint32_t Nanoseconds);
bool FromEfiTime(const EFI_TIME &Time, std::int64_t &UnixSeconds);

// The CRC-32 of UEFI table headers (IEEE 802.3, reflected).
std::uint32_t TableCrc32(const void *Data, std::size_t Size);

} // namespace hostdxe
