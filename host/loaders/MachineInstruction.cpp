// SPDX-License-Identifier: MIT
#include "host/loaders/MachineInstruction.h"

#include <cstring>

#include "host/core/HardwareBus.h"

namespace hostdxe {

namespace {

// IA32_TIME_STAMP_COUNTER: the drivers' access layer reads the TSC there.
constexpr std::uint32_t TimeStampCounterMsr = 0x10;
// Decoding and the register width and enclosing lookups share this mode, so a decoded register and
// the size computed for it agree.
constexpr ZydisMachineMode Mode = ZYDIS_MACHINE_MODE_LONG_64;

// The low Bytes bytes set: Mask(2) is 0xFFFF. Eight bytes need their own case because shifting a
// 64-bit value by 64 is undefined.
std::uint64_t Mask(unsigned Bytes) {
  return Bytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * Bytes)) - 1;
}

// These four name bits 8 to 15 of a register, so their width of one byte does not tell where they
// sit. Reads and writes ask here first and shift by 8.
bool IsHighByte(ZydisRegister Register) {
  return Register == ZYDIS_REGISTER_AH || Register == ZYDIS_REGISTER_CH ||
         Register == ZYDIS_REGISTER_DH || Register == ZYDIS_REGISTER_BH;
}

// The index in ProcessorState::Gpr of the 64-bit register holding Register;
// -1 for a register that is no general one.
int GprIndex(ZydisRegister Register) {
  if (IsHighByte(Register)) {
    // Zydis numbers AH, CH, DH, BH consecutively, in the same order as Gpr[0] to Gpr[3]: DH gives
    // 2, which is RDX.
    return Register - ZYDIS_REGISTER_AH; // AH, CH, DH, BH sit in RAX ... RBX
  }
  const ZydisRegisterClass Class = ZydisRegisterGetClass(Register);
  if (Class != ZYDIS_REGCLASS_GPR8 && Class != ZYDIS_REGCLASS_GPR16 &&
      Class != ZYDIS_REGCLASS_GPR32 && Class != ZYDIS_REGCLASS_GPR64) {
    return -1;
  }
  // The id of the enclosing 64-bit register is its encoding number, the order Gpr is kept in: R9D
  // widens to R9 and gives 9.
  return ZydisRegisterGetId(ZydisRegisterGetLargestEnclosing(Mode, Register));
}

unsigned RegisterBytes(ZydisRegister Register) {
  return ZydisRegisterGetWidth(Mode, Register) / 8;
}

// Yields the value zero-extended to 64 bits. With RAX at 0x1234, AH reads as 0x12 and AL as 0x34;
// a register that is no general one reads as 0.
std::uint64_t ReadRegister(const ProcessorState &State, ZydisRegister Register) {
  const int Index = GprIndex(Register);
  if (Index < 0) {
    return 0;
  }
  const std::uint64_t Full = State.Gpr[static_cast<std::size_t>(Index)];
  return IsHighByte(Register) ? (Full >> 8) & 0xFF : Full & Mask(RegisterBytes(Register));
}

// A 32-bit write clears the upper half, as the processor does; 8- and
// 16-bit writes keep the rest of the register.
void WriteRegister(ProcessorState &State, ZydisRegister Register, std::uint64_t Value) {
  const int Index = GprIndex(Register);
  if (Index < 0) {
    return;
  }
  std::uint64_t &Full = State.Gpr[static_cast<std::size_t>(Index)];
  if (IsHighByte(Register)) {
    // Replaces bits 8 to 15 alone: writing 0xAB to AH with RAX at 0x1234 leaves 0xAB34.
    Full = (Full & ~std::uint64_t{0xFF00}) | (Value & 0xFF) << 8;
    return;
  }
  const unsigned Bytes = RegisterBytes(Register);
  // From four bytes up the whole register is replaced, which is what zeroes the upper half for a
  // 32-bit write. Below that the old bits are merged in: writing 0xABCD to AX with RAX at
  // 0x11223344 leaves 0x1122ABCD.
  Full = Bytes >= 4 ? Value & Mask(Bytes) : (Full & ~Mask(Bytes)) | (Value & Mask(Bytes));
}

// Moves Rip past the instruction, so the caller resumes after it instead of faulting on it again.
// Call it last: operand addresses relative to Rip are computed from the unadvanced value.
InstructionOutcome Done(const DecodedInstruction &Decoded, ProcessorState &State) {
  State.Rip += Decoded.Length();
  return InstructionOutcome::Done;
}

const ZydisDecodedOperand &Operand(const DecodedInstruction &Decoded, std::size_t Index) {
  return Decoded.Operands[Index];
}

InstructionOutcome PortInstruction(const DecodedInstruction &Decoded, ProcessorState &State,
                                   HardwareBus &Bus) {
  const bool Out = Decoded.Instruction.mnemonic == ZYDIS_MNEMONIC_OUT;
  // Intel operand order puts the destination first, so the port is operand 0 of out and operand 1
  // of in.
  const ZydisDecodedOperand &Port = Operand(Decoded, Out ? 0 : 1);
  const ZydisDecodedOperand &Data = Operand(Decoded, Out ? 1 : 0);
  if (Data.type != ZYDIS_OPERAND_TYPE_REGISTER) {
    return InstructionOutcome::Unanswered;
  }
  const auto Number = static_cast<std::uint16_t>(Port.type == ZYDIS_OPERAND_TYPE_IMMEDIATE
                                                     ? Port.imm.value.u
                                                     : ReadRegister(State, Port.reg.value));
  // The data register sets the access width: AL gives 1, AX 2 and EAX 4. On a read, WriteRegister
  // then applies the matching rule for the bits above it.
  const unsigned Width = RegisterBytes(Data.reg.value);
  if (Out) {
    Bus.IoWrite(Number, Width, static_cast<std::uint32_t>(ReadRegister(State, Data.reg.value)));
  } else {
    WriteRegister(State, Data.reg.value, Bus.IoRead(Number, Width));
  }
  return Done(Decoded, State);
}

// Points into Control itself, so an assignment through the result persists for later reads. Null
// means that no value is kept for the register, debug registers among them.
std::uint64_t *ControlRegister(ControlRegisters &Control, ZydisRegister Register) {
  switch (Register) {
  case ZYDIS_REGISTER_CR0:
    return &Control.Cr0;
  case ZYDIS_REGISTER_CR2:
    return &Control.Cr2;
  case ZYDIS_REGISTER_CR3:
    return &Control.Cr3;
  case ZYDIS_REGISTER_CR4:
    return &Control.Cr4;
  case ZYDIS_REGISTER_CR8:
    return &Control.Cr8;
  default:
    return nullptr;
  }
}

// mov to or from a control register. A write is kept, so the loader reads
// back what it wrote; the host's own paging is not touched.
InstructionOutcome ControlMove(const DecodedInstruction &Decoded, ProcessorState &State,
                               ControlRegisters &Control) {
  const ZydisDecodedOperand &To = Operand(Decoded, 0);
  const ZydisDecodedOperand &From = Operand(Decoded, 1);
  if (To.type != ZYDIS_OPERAND_TYPE_REGISTER || From.type != ZYDIS_OPERAND_TYPE_REGISTER) {
    return InstructionOutcome::Unanswered;
  }
  if (std::uint64_t *Register = ControlRegister(Control, To.reg.value)) {
    *Register = ReadRegister(State, From.reg.value);
    return Done(Decoded, State);
  }
  // Reached when the destination is no kept control register, so this is the read direction; if
  // the source is none either, the move stays unanswered.
  if (std::uint64_t *Register = ControlRegister(Control, From.reg.value)) {
    WriteRegister(State, To.reg.value, *Register);
    return Done(Decoded, State);
  }
  return InstructionOutcome::Unanswered;
}

// Debug registers count too: they enter ControlMove, find no entry in ControlRegister and come out
// as Unanswered.
bool MovesControlRegister(const DecodedInstruction &Decoded) {
  if (Decoded.Instruction.mnemonic != ZYDIS_MNEMONIC_MOV) {
    return false;
  }
  for (std::size_t Index = 0; Index < 2; ++Index) {
    const ZydisDecodedOperand &Each = Operand(Decoded, Index);
    if (Each.type == ZYDIS_OPERAND_TYPE_REGISTER &&
        (ZydisRegisterGetClass(Each.reg.value) == ZYDIS_REGCLASS_CONTROL ||
         ZydisRegisterGetClass(Each.reg.value) == ZYDIS_REGCLASS_DEBUG)) {
      return true;
    }
  }
  return false;
}

// Works from the saved registers, not the live ones. Zydis adds the instruction length for
// RIP-relative operands: with Rip at 0x1000, a length of 7 and a displacement of 0x20, the address
// is 0x1027.
std::optional<std::uint64_t> EffectiveAddress(const DecodedInstruction &Decoded,
                                              const ZydisDecodedOperand &Memory,
                                              const ProcessorState &State) {
  ZydisRegisterContext Context{};
  for (std::size_t Index = 0; Index < State.Gpr.size(); ++Index) {
    // Both the 64-bit and the 32-bit names are filled in, because an address-size prefix makes the
    // operand use EAX and its like as base or index.
    const auto Wide = static_cast<ZydisRegister>(ZYDIS_REGISTER_RAX + Index);
    const auto Narrow = static_cast<ZydisRegister>(ZYDIS_REGISTER_EAX + Index);
    Context.values[Wide] = State.Gpr[Index];
    Context.values[Narrow] = State.Gpr[Index] & 0xFFFFFFFF;
  }
  Context.values[ZYDIS_REGISTER_RIP] = State.Rip;
  ZyanU64 Address = 0;
  if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddressEx(&Decoded.Instruction, &Memory, State.Rip, &Context,
                                               &Address))) {
    return std::nullopt;
  }
  return Address;
}

// mov between a register (or an immediate) and a device register in MMIO.
InstructionOutcome MmioMove(const DecodedInstruction &Decoded, ProcessorState &State,
                            HardwareBus &Bus, MmioReach Reach) {
  if (Decoded.Instruction.mnemonic != ZYDIS_MNEMONIC_MOV) {
    return InstructionOutcome::NotOurs;
  }
  const ZydisDecodedOperand &To = Operand(Decoded, 0);
  const ZydisDecodedOperand &From = Operand(Decoded, 1);
  const bool Write = To.type == ZYDIS_OPERAND_TYPE_MEMORY;
  const ZydisDecodedOperand &Memory = Write ? To : From;
  const ZydisDecodedOperand &Value = Write ? From : To;
  // FS and GS add a base that ProcessorState does not hold, so the address could not be computed.
  // A move between two registers also leaves here, since neither operand is memory.
  if (Memory.type != ZYDIS_OPERAND_TYPE_MEMORY || Memory.mem.segment == ZYDIS_REGISTER_FS ||
      Memory.mem.segment == ZYDIS_REGISTER_GS) {
    return InstructionOutcome::NotOurs;
  }
  const std::optional<std::uint64_t> Address = EffectiveAddress(Decoded, Memory, State);
  const unsigned Width = Memory.size / 8;
  // Everything is checked before the bus is touched, so a refused move has no side effect on a
  // device. With MmioReach::Anywhere the region check is skipped.
  if (!Address || (Width != 1 && Width != 2 && Width != 4 && Width != 8) ||
      (Reach == MmioReach::Regions && !Bus.ClaimsMmio(*Address, Width))) {
    return InstructionOutcome::NotOurs;
  }
  if (Write) {
    const std::uint64_t Data = Value.type == ZYDIS_OPERAND_TYPE_IMMEDIATE
                                   ? Value.imm.value.u
                                   : ReadRegister(State, Value.reg.value);
    // The mask drops bits beyond the access, such as those of a sign-extended immediate.
    Bus.MmioWrite(*Address, Width, Data & Mask(Width));
  } else {
    if (Value.type != ZYDIS_OPERAND_TYPE_REGISTER) {
      return InstructionOutcome::NotOurs;
    }
    WriteRegister(State, Value.reg.value, Bus.MmioRead(*Address, Width));
  }
  return Done(Decoded, State);
}

} // namespace

// Failure to decode gives nullopt, but failure to format does not: the instruction is still
// returned, with Text left as it is.
std::optional<DecodedInstruction> DecodeInstruction(std::span<const std::uint8_t> Code,
                                                    std::uint64_t Address) {
  ZydisDecoder Decoder;
  if (!ZYAN_SUCCESS(ZydisDecoderInit(&Decoder, Mode, ZYDIS_STACK_WIDTH_64))) {
    return std::nullopt;
  }
  DecodedInstruction Decoded;
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&Decoder, Code.data(), Code.size(), &Decoded.Instruction,
                                           Decoded.Operands.data()))) {
    return std::nullopt;
  }
  ZydisFormatter Formatter;
  if (ZYAN_SUCCESS(ZydisFormatterInit(&Formatter, ZYDIS_FORMATTER_STYLE_INTEL))) {
    // Implicit operands are left out of the text. Address lets the formatter print RIP-relative
    // operands and branch targets as absolute addresses.
    ZydisFormatterFormatInstruction(&Formatter, &Decoded.Instruction, Decoded.Operands.data(),
                                    Decoded.Instruction.operand_count_visible, Decoded.Text,
                                    sizeof Decoded.Text, Address, nullptr);
  }
  return Decoded;
}

// The order of the tests matters: known mnemonics, control-register moves, other privileged
// instructions, and last the MMIO move. The fault handler passes a copy of the registers and
// writes it back on Done alone, whereas changes to Control and the bus take effect at once.
InstructionOutcome CarryOutInstruction(const DecodedInstruction &Decoded, ProcessorState &State,
                                       HardwareBus &Bus, ControlRegisters &Control,
                                       MmioReach Reach) {
  switch (Decoded.Instruction.mnemonic) {
  case ZYDIS_MNEMONIC_IN:
  case ZYDIS_MNEMONIC_OUT:
    return PortInstruction(Decoded, State, Bus);
  case ZYDIS_MNEMONIC_RDMSR: {
    // The MSR number is ECX, so the upper half of RCX is dropped.
    const auto Index = static_cast<std::uint32_t>(State.Gpr[1]);
    const std::uint64_t Value = Index == TimeStampCounterMsr ? Bus.ReadTsc() : Bus.ReadMsr(Index);
    // The result is split over EDX:EAX with both upper halves cleared: 0x1122334455667788 leaves
    // 0x55667788 in RAX and 0x11223344 in RDX.
    State.Gpr[0] = Value & 0xFFFFFFFF;
    State.Gpr[2] = Value >> 32;
    return Done(Decoded, State);
  }
  case ZYDIS_MNEMONIC_WRMSR:
    // Joins EDX:EAX back into one value; masking RAX keeps its stale upper half out of the part
    // that comes from EDX.
    Bus.WriteMsr(static_cast<std::uint32_t>(State.Gpr[1]),
                 (State.Gpr[2] & 0xFFFFFFFF) << 32 | (State.Gpr[0] & 0xFFFFFFFF));
    return Done(Decoded, State);
  case ZYDIS_MNEMONIC_CLI:
  case ZYDIS_MNEMONIC_STI:
    Bus.SetInterruptsEnabled(Decoded.Instruction.mnemonic == ZYDIS_MNEMONIC_STI);
    return Done(Decoded, State);
  case ZYDIS_MNEMONIC_WBINVD:
  case ZYDIS_MNEMONIC_INVD:
    Bus.WriteBackCaches();
    return Done(Decoded, State);
  case ZYDIS_MNEMONIC_INVLPG:
    // The host's pages are the loader's: there is no translation to flush.
    return Done(Decoded, State);
  case ZYDIS_MNEMONIC_HLT:
    // Rip stays on the hlt, as the processor is not to resume; the fault handler ends the boot on
    // this outcome.
    return InstructionOutcome::Halted;
  default:
    break;
  }
  // Must come before the privilege test, which would report a control-register move flagged as
  // privileged as Unanswered.
  if (MovesControlRegister(Decoded)) {
    return ControlMove(Decoded, State, Control);
  }
  // System instructions (descriptor tables, task and debug registers, ...)
  // are privileged even where the decoder's tables do not say so.
  if ((Decoded.Instruction.attributes & ZYDIS_ATTRIB_IS_PRIVILEGED) != 0 ||
      Decoded.Instruction.meta.category == ZYDIS_CATEGORY_SYSTEM ||
      Decoded.Instruction.meta.category == ZYDIS_CATEGORY_IO ||
      Decoded.Instruction.meta.category == ZYDIS_CATEGORY_IOSTRINGOP) {
    return InstructionOutcome::Unanswered;
  }
  return MmioMove(Decoded, State, Bus, Reach);
}

} // namespace hostdxe
