// SPDX-License-Identifier: MIT
//
// The hardware access of natively run driver images. An image's access layer
// sits in its own code section (.hwio) and consists of processor
// instructions: port I/O, MSR reads and writes, interrupt-flag changes, cache
// write-back, halt, and moves to and from memory-mapped registers. In a user
// process each of them faults; the host catches the fault, and when it comes
// from a registered .hwio range and is exactly one of the access layer's
// instruction forms, answers it from the active HardwareBus and resumes after
// the instruction. A halt ends the boot as a halted platform. Any other fault
// goes to the handler that was installed before (a sanitizer's, or the
// default one that ends the process), so a real crash stays a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hostdxe {

class HardwareBus;

// The registers a trapped instruction reads and writes.
struct TrappedRegisters {
  std::uint64_t Rax = 0;
  std::uint64_t Rcx = 0;
  std::uint64_t Rdx = 0;
  std::uint64_t Rip = 0;
};

enum class TrapResult {
  Emulated, // the instruction was done; Rip points past it
  Halted,   // a halt: the processor stops for good
  Unknown,  // not an access-layer instruction form
};

// Decodes the instruction at Code (the bytes at Registers.Rip, as many as are
// readable) and carries it out on Bus. Pure apart from Bus.
TrapResult EmulateAccessInstruction(std::span<const std::uint8_t> Code, TrappedRegisters &Registers,
                                    HardwareBus &Bus);

// Registers [Begin, Begin + Size) as access-layer code for as long as the
// object lives; the first registration installs the fault handler.
class HardwareTrapRange {
public:
  HardwareTrapRange(const void *Begin, std::size_t Size);
  ~HardwareTrapRange();
  HardwareTrapRange(const HardwareTrapRange &) = delete;
  HardwareTrapRange &operator=(const HardwareTrapRange &) = delete;

private:
  int Slot;
};

} // namespace hostdxe
