// SPDX-License-Identifier: MIT
//
// The only way firmware code reaches hardware: I/O ports, memory-mapped
// registers, model-specific registers, the time-stamp counter, the interrupt
// flag and the cache. Driver modules leave these routines undefined; on the
// host they resolve to the platform's implementation (the host executable
// exports them), on real hardware they would be a small assembly file. They
// have C linkage so that either implementation can provide them.
#pragma once

#include "uefi/Base.h"

#define HARDWARE_ACCESS_API extern "C" __attribute__((visibility("default")))

// I/O port space. A read of a port nothing decodes returns all ones.
HARDWARE_ACCESS_API UINT8 IoRead8(IN UINTN Port);
HARDWARE_ACCESS_API UINT16 IoRead16(IN UINTN Port);
HARDWARE_ACCESS_API UINT32 IoRead32(IN UINTN Port);
// Each write returns the value written.
HARDWARE_ACCESS_API UINT8 IoWrite8(IN UINTN Port, IN UINT8 Value);
HARDWARE_ACCESS_API UINT16 IoWrite16(IN UINTN Port, IN UINT16 Value);
HARDWARE_ACCESS_API UINT32 IoWrite32(IN UINTN Port, IN UINT32 Value);

// Memory-mapped registers. A read of an address no device decodes returns
// all ones; each write returns the value written.
HARDWARE_ACCESS_API UINT8 MmioRead8(IN UINTN Address);
HARDWARE_ACCESS_API UINT16 MmioRead16(IN UINTN Address);
HARDWARE_ACCESS_API UINT32 MmioRead32(IN UINTN Address);
HARDWARE_ACCESS_API UINT64 MmioRead64(IN UINTN Address);
HARDWARE_ACCESS_API UINT8 MmioWrite8(IN UINTN Address, IN UINT8 Value);
HARDWARE_ACCESS_API UINT16 MmioWrite16(IN UINTN Address, IN UINT16 Value);
HARDWARE_ACCESS_API UINT32 MmioWrite32(IN UINTN Address, IN UINT32 Value);
HARDWARE_ACCESS_API UINT64 MmioWrite64(IN UINTN Address, IN UINT64 Value);

// Model-specific registers; the write returns the value written. An MSR the
// machine does not model reads as 0.
HARDWARE_ACCESS_API UINT64 AsmReadMsr64(IN UINT32 Index);
HARDWARE_ACCESS_API UINT64 AsmWriteMsr64(IN UINT32 Index, IN UINT64 Value);

// The time-stamp counter, which only ever counts up.
HARDWARE_ACCESS_API UINT64 AsmReadTsc(VOID);

// A spin-loop hint, called from every busy-wait loop.
HARDWARE_ACCESS_API VOID CpuPause(VOID);

// The processor's interrupt flag. GetInterruptState returns TRUE when
// interrupts are enabled; SetInterruptState restores a state it returned and
// returns the state requested.
HARDWARE_ACCESS_API VOID DisableInterrupts(VOID);
HARDWARE_ACCESS_API VOID EnableInterrupts(VOID);
HARDWARE_ACCESS_API BOOLEAN GetInterruptState(VOID);
HARDWARE_ACCESS_API BOOLEAN SetInterruptState(IN BOOLEAN InterruptState);

// Writes back and invalidates every cache line.
HARDWARE_ACCESS_API VOID AsmWbinvd(VOID);

// Stops the processor for good, with interrupts off: the platform is halted
// and only a reset brings it back. Never returns.
HARDWARE_ACCESS_API __attribute__((noreturn)) VOID CpuDeadLoop(VOID);

#undef HARDWARE_ACCESS_API
