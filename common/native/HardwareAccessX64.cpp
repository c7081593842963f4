// SPDX-License-Identifier: MIT
//
// The processor form of common/HardwareAccess.h, built into the PE images:
// each routine is the x86-64 instruction that does the access. The forms are
// fixed on purpose (port in DX, data in AL/AX/EAX, MSR index in ECX, address
// in RCX, data in DL/DX/EDX/RDX): a platform that runs the images in a less
// privileged mode can recognise exactly these instructions and answer them.
//
// The routines sit in a code section of their own, .hwio, so that such a
// platform answers only instructions of this file and nothing else of the
// image.
//
// The time-stamp counter is read through its MSR (IA32_TIME_STAMP_COUNTER)
// rather than RDTSC, so that it is answered by the platform's clock like every
// other MSR.
#include "common/HardwareAccess.h"

// Places a routine in the hardware access section.
#define HARDWARE_ACCESS_CODE __attribute__((section(".hwio")))

namespace {

constexpr UINT32 TimeStampCounterMsr = 0x10;
constexpr UINT64 InterruptFlag = 1ull << 9;

} // namespace

extern "C" {

HARDWARE_ACCESS_CODE UINT8 IoRead8(IN UINTN Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %%dx, %%al" : "=a"(Value) : "d"((UINT16)Port));
  return Value;
}
HARDWARE_ACCESS_CODE UINT16 IoRead16(IN UINTN Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %%dx, %%ax" : "=a"(Value) : "d"((UINT16)Port));
  return Value;
}
HARDWARE_ACCESS_CODE UINT32 IoRead32(IN UINTN Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %%dx, %%eax" : "=a"(Value) : "d"((UINT16)Port));
  return Value;
}

HARDWARE_ACCESS_CODE UINT8 IoWrite8(IN UINTN Port, IN UINT8 Value) {
  __asm__ __volatile__("outb %%al, %%dx" : : "a"(Value), "d"((UINT16)Port));
  return Value;
}
HARDWARE_ACCESS_CODE UINT16 IoWrite16(IN UINTN Port, IN UINT16 Value) {
  __asm__ __volatile__("outw %%ax, %%dx" : : "a"(Value), "d"((UINT16)Port));
  return Value;
}
HARDWARE_ACCESS_CODE UINT32 IoWrite32(IN UINTN Port, IN UINT32 Value) {
  __asm__ __volatile__("outl %%eax, %%dx" : : "a"(Value), "d"((UINT16)Port));
  return Value;
}

HARDWARE_ACCESS_CODE UINT8 MmioRead8(IN UINTN Address) {
  UINT8 Value;
  __asm__ __volatile__("movb (%%rcx), %%al" : "=a"(Value) : "c"(Address) : "memory");
  return Value;
}
HARDWARE_ACCESS_CODE UINT16 MmioRead16(IN UINTN Address) {
  UINT16 Value;
  __asm__ __volatile__("movw (%%rcx), %%ax" : "=a"(Value) : "c"(Address) : "memory");
  return Value;
}
HARDWARE_ACCESS_CODE UINT32 MmioRead32(IN UINTN Address) {
  UINT32 Value;
  __asm__ __volatile__("movl (%%rcx), %%eax" : "=a"(Value) : "c"(Address) : "memory");
  return Value;
}
HARDWARE_ACCESS_CODE UINT64 MmioRead64(IN UINTN Address) {
  UINT64 Value;
  __asm__ __volatile__("movq (%%rcx), %%rax" : "=a"(Value) : "c"(Address) : "memory");
  return Value;
}

HARDWARE_ACCESS_CODE UINT8 MmioWrite8(IN UINTN Address, IN UINT8 Value) {
  __asm__ __volatile__("movb %%dl, (%%rcx)" : : "c"(Address), "d"(Value) : "memory");
  return Value;
}
HARDWARE_ACCESS_CODE UINT16 MmioWrite16(IN UINTN Address, IN UINT16 Value) {
  __asm__ __volatile__("movw %%dx, (%%rcx)" : : "c"(Address), "d"(Value) : "memory");
  return Value;
}
HARDWARE_ACCESS_CODE UINT32 MmioWrite32(IN UINTN Address, IN UINT32 Value) {
  __asm__ __volatile__("movl %%edx, (%%rcx)" : : "c"(Address), "d"(Value) : "memory");
  return Value;
}
HARDWARE_ACCESS_CODE UINT64 MmioWrite64(IN UINTN Address, IN UINT64 Value) {
  __asm__ __volatile__("movq %%rdx, (%%rcx)" : : "c"(Address), "d"(Value) : "memory");
  return Value;
}

HARDWARE_ACCESS_CODE UINT64 AsmReadMsr64(IN UINT32 Index) {
  UINT32 Low, High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return ((UINT64)High << 32) | Low;
}
HARDWARE_ACCESS_CODE UINT64 AsmWriteMsr64(IN UINT32 Index, IN UINT64 Value) {
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(Index), "a"((UINT32)Value), "d"((UINT32)(Value >> 32))
                       : "memory");
  return Value;
}

HARDWARE_ACCESS_CODE UINT64 AsmReadTsc(VOID) {
  return AsmReadMsr64(TimeStampCounterMsr);
}

HARDWARE_ACCESS_CODE VOID CpuPause(VOID) {
  __asm__ __volatile__("pause");
}

HARDWARE_ACCESS_CODE VOID DisableInterrupts(VOID) {
  __asm__ __volatile__("cli" : : : "memory");
}
HARDWARE_ACCESS_CODE VOID EnableInterrupts(VOID) {
  __asm__ __volatile__("sti" : : : "memory");
}
HARDWARE_ACCESS_CODE BOOLEAN GetInterruptState(VOID) {
  UINT64 Flags;
  __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(Flags));
  return (Flags & InterruptFlag) != 0 ? TRUE : FALSE;
}
HARDWARE_ACCESS_CODE BOOLEAN SetInterruptState(IN BOOLEAN InterruptState) {
  if (InterruptState) {
    EnableInterrupts();
  } else {
    DisableInterrupts();
  }
  return InterruptState;
}

HARDWARE_ACCESS_CODE VOID AsmWbinvd(VOID) {
  __asm__ __volatile__("wbinvd" : : : "memory");
}

HARDWARE_ACCESS_CODE VOID CpuDeadLoop(VOID) {
  for (;;) {
    __asm__ __volatile__("cli\n\thlt" : : : "memory");
  }
}

} // extern "C"
