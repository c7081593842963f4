// SPDX-License-Identifier: MIT
//
// The host side of common/HardwareAccess.h: every routine goes to the active
// HardwareBus. The host executable exports these symbols, and the driver
// modules, which leave them undefined, bind to them when they are loaded.
#include "common/HardwareAccess.h"

#include <cstdio>
#include <cstdlib>

#include "host/core/BootEnd.h"
#include "host/core/HardwareBus.h"

namespace {

hostdxe::HardwareBus &Bus() {
  hostdxe::HardwareBus *Active = hostdxe::HardwareBus::Active();
  if (Active == nullptr) {
    // Firmware touching hardware with no machine behind it is a test set-up
    // fault; there is no value that could be returned truthfully.
    std::fputs("hostdxe: hardware access without an active HardwareBus\n", stderr);
    std::abort();
  }
  return *Active;
}

} // namespace

extern "C" {

UINT8 IoRead8(UINTN Port) {
  return static_cast<UINT8>(Bus().IoRead(static_cast<UINT16>(Port), 1));
}
UINT16 IoRead16(UINTN Port) {
  return static_cast<UINT16>(Bus().IoRead(static_cast<UINT16>(Port), 2));
}
UINT32 IoRead32(UINTN Port) {
  return Bus().IoRead(static_cast<UINT16>(Port), 4);
}

UINT8 IoWrite8(UINTN Port, UINT8 Value) {
  Bus().IoWrite(static_cast<UINT16>(Port), 1, Value);
  return Value;
}
UINT16 IoWrite16(UINTN Port, UINT16 Value) {
  Bus().IoWrite(static_cast<UINT16>(Port), 2, Value);
  return Value;
}
UINT32 IoWrite32(UINTN Port, UINT32 Value) {
  Bus().IoWrite(static_cast<UINT16>(Port), 4, Value);
  return Value;
}

UINT8 MmioRead8(UINTN Address) {
  return static_cast<UINT8>(Bus().MmioRead(Address, 1));
}
UINT16 MmioRead16(UINTN Address) {
  return static_cast<UINT16>(Bus().MmioRead(Address, 2));
}
UINT32 MmioRead32(UINTN Address) {
  return static_cast<UINT32>(Bus().MmioRead(Address, 4));
}
UINT64 MmioRead64(UINTN Address) {
  return Bus().MmioRead(Address, 8);
}

UINT8 MmioWrite8(UINTN Address, UINT8 Value) {
  Bus().MmioWrite(Address, 1, Value);
  return Value;
}
UINT16 MmioWrite16(UINTN Address, UINT16 Value) {
  Bus().MmioWrite(Address, 2, Value);
  return Value;
}
UINT32 MmioWrite32(UINTN Address, UINT32 Value) {
  Bus().MmioWrite(Address, 4, Value);
  return Value;
}
UINT64 MmioWrite64(UINTN Address, UINT64 Value) {
  Bus().MmioWrite(Address, 8, Value);
  return Value;
}

UINT64 AsmReadMsr64(UINT32 Index) {
  return Bus().ReadMsr(Index);
}
UINT64 AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  Bus().WriteMsr(Index, Value);
  return Value;
}

UINT64 AsmReadTsc(VOID) {
  return Bus().ReadTsc();
}
VOID CpuPause(VOID) {
  Bus().Pause();
}

VOID DisableInterrupts(VOID) {
  Bus().SetInterruptsEnabled(false);
}
VOID EnableInterrupts(VOID) {
  Bus().SetInterruptsEnabled(true);
}
BOOLEAN GetInterruptState(VOID) {
  return Bus().InterruptsEnabled() ? TRUE : FALSE;
}
BOOLEAN SetInterruptState(BOOLEAN InterruptState) {
  Bus().SetInterruptsEnabled(InterruptState != FALSE);
  return InterruptState;
}

VOID AsmWbinvd(VOID) {
  Bus().WriteBackCaches();
}

// A halted processor never runs firmware again, so the boot ends here; the
// runner reports it as a halted platform.
VOID CpuDeadLoop(VOID) {
  hostdxe::EndBoot(hostdxe::BootEnded{hostdxe::BootEndReason::Halted, EFI_ABORTED,
                                      "the firmware stopped the processor"});
}

} // extern "C"
