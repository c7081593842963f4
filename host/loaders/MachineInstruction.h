// SPDX-License-Identifier: MIT
//
// The instructions a user process cannot execute, carried out for the code
// the host runs natively (the drivers' PE images and the loaders): port
// I/O, MSR reads and writes, control-register moves, interrupt-flag
// changes, cache write-backs and TLB flushes, halt, and moves to and from
// memory-mapped device registers. Instructions are decoded by Zydis, so any
// encoding of them is understood; each is answered from the HardwareBus
// where the simulated machine has an answer. Everything here is pure
// computation on the given state and safe to call from a signal handler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <Zydis/Zydis.h>

namespace hostdxe {

class HardwareBus;

// The general registers in encoding order (RAX, RCX, RDX, RBX, RSP, RBP,
// RSI, RDI, R8 ... R15), the instruction pointer and the flags.
struct ProcessorState {
  std::array<std::uint64_t, 16> Gpr{};
  std::uint64_t Rip = 0;
  std::uint64_t Rflags = 0;
};

// The control registers as a loader reads them: paging and protection on,
// long mode, SSE enabled, as a UEFI platform leaves them.
struct ControlRegisters {
  std::uint64_t Cr0 = 0x80010033; // PG, WP, NE, ET, MP, PE
  std::uint64_t Cr2 = 0;
  std::uint64_t Cr3 = 0x1000;
  std::uint64_t Cr4 = 0x668; // OSXMMEXCPT, OSFXSR, PGE, MCE, PAE
  std::uint64_t Cr8 = 0;
};

// One decoded instruction with its text in Intel syntax.
struct DecodedInstruction {
  ZydisDecodedInstruction Instruction{};
  std::array<ZydisDecodedOperand, ZYDIS_MAX_OPERAND_COUNT> Operands{};
  char Text[96] = {};

  std::size_t Length() const { return Instruction.length; }
};

// Decodes the 64-bit instruction at the start of Code, which was read at
// Address (for RIP-relative operands and the text); nullopt when the bytes
// are no valid instruction or are cut off.
std::optional<DecodedInstruction> DecodeInstruction(std::span<const std::uint8_t> Code,
                                                    std::uint64_t Address);

enum class InstructionOutcome {
  Done,       // carried out; State.Rip points past it
  Halted,     // hlt: the processor stops for good
  Unanswered, // privileged, but nothing here can carry it out
  NotOurs,    // not an instruction the host answers (an ordinary fault)
};

// Where a memory operand that faulted may be served from the bus: only
// inside the bus's MMIO regions, or (for the drivers' access layer, whose
// register accesses the bus always answers) at any address.
enum class MmioReach { Regions, Anywhere };

// Carries out Decoded on State. A memory access is served from the bus's
// MMIO as Reach allows; the instruction must be a plain move.
InstructionOutcome CarryOutInstruction(const DecodedInstruction &Decoded, ProcessorState &State,
                                       HardwareBus &Bus, ControlRegisters &Control,
                                       MmioReach Reach);

} // namespace hostdxe
