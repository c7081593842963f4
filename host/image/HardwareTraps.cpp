// SPDX-License-Identifier: MIT
#include "host/image/HardwareTraps.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <ucontext.h>

#include "host/core/BootEnd.h"
#include "host/core/HardwareBus.h"

namespace hostdxe {
namespace {

// IA32_TIME_STAMP_COUNTER: the access layer reads the TSC through it.
constexpr std::uint32_t TimeStampCounterMsr = 0x10;

// Eight bytes need their own case, since shifting a 64-bit value by 64 is undefined. For 2 bytes
// the mask is 0xFFFF, and 0x12345678 becomes 0x5678.
std::uint64_t Low(std::uint64_t Value, unsigned Bytes) {
  return Bytes == 8 ? Value : Value & ((1ull << (8 * Bytes)) - 1);
}

// A result in AL or AX keeps the rest of RAX; one in EAX clears the upper
// half, as every 32-bit register write does.
void SetAccumulator(TrappedRegisters &Registers, unsigned Bytes, std::uint64_t Value) {
  if (Bytes >= 4) {
    Registers.Rax = Low(Value, Bytes);
  } else {
    // For one byte the mask is 0xFF: RAX 0x1234 with a result of 0xAB becomes 0x12AB.
    const std::uint64_t Mask = (1ull << (8 * Bytes)) - 1;
    Registers.Rax = (Registers.Rax & ~Mask) | (Value & Mask);
  }
}

// Tests only the start of Code, since other instructions may follow. Code shorter than the form
// never matches, so nothing past its end is read.
bool Matches(std::span<const std::uint8_t> Code, std::initializer_list<std::uint8_t> Form) {
  return Code.size() >= Form.size() && std::equal(Form.begin(), Form.end(), Code.begin());
}

// Moves RIP past the instruction; otherwise it would fault again on return.
TrapResult Done(TrappedRegisters &Registers, std::size_t Length) {
  Registers.Rip += Length;
  return TrapResult::Emulated;
}

TrapResult EmulatePortOrMmio(std::span<const std::uint8_t> Code, TrappedRegisters &Registers,
                             HardwareBus &Bus) {
  // The port is DX alone, so the upper bits of RDX are dropped.
  const auto Port = static_cast<std::uint16_t>(Registers.Rdx);
  // in/out: EC/ED in, EE/EF out; a 66 prefix makes ED/EF 16-bit.
  struct PortForm {
    std::initializer_list<std::uint8_t> Bytes;
    bool Write;
    unsigned Width;
  };
  static const PortForm PortForms[] = {
      {{0xEC}, false, 1}, {{0x66, 0xED}, false, 2}, {{0xED}, false, 4},
      {{0xEE}, true, 1},  {{0x66, 0xEF}, true, 2},  {{0xEF}, true, 4},
  };
  // The order of the forms does not matter: the prefixed ones differ from the others in their
  // first byte.
  for (const PortForm &Form : PortForms) {
    if (Matches(Code, Form.Bytes)) {
      if (Form.Write) {
        Bus.IoWrite(Port, Form.Width, static_cast<std::uint32_t>(Low(Registers.Rax, Form.Width)));
      } else {
        SetAccumulator(Registers, Form.Width, Bus.IoRead(Port, Form.Width));
      }
      return Done(Registers, Form.Bytes.size());
    }
  }
  // mov (%rcx),%al/%ax/%eax/%rax and mov %dl/%dx/%edx/%rdx,(%rcx).
  static const PortForm MmioForms[] = {
      {{0x8A, 0x01}, false, 1},       {{0x66, 0x8B, 0x01}, false, 2}, {{0x8B, 0x01}, false, 4},
      {{0x48, 0x8B, 0x01}, false, 8}, {{0x88, 0x11}, true, 1},        {{0x66, 0x89, 0x11}, true, 2},
      {{0x89, 0x11}, true, 4},        {{0x48, 0x89, 0x11}, true, 8},
  };
  for (const PortForm &Form : MmioForms) {
    if (Matches(Code, Form.Bytes)) {
      if (Form.Write) {
        Bus.MmioWrite(Registers.Rcx, Form.Width, Low(Registers.Rdx, Form.Width));
      } else {
        SetAccumulator(Registers, Form.Width, Bus.MmioRead(Registers.Rcx, Form.Width));
      }
      return Done(Registers, Form.Bytes.size());
    }
  }
  return TrapResult::Unknown;
}

} // namespace

TrapResult EmulateAccessInstruction(std::span<const std::uint8_t> Code, TrappedRegisters &Registers,
                                    HardwareBus &Bus) {
  if (Matches(Code, {0x0F, 0x32})) { // rdmsr
    // The index is ECX; the upper half of RCX is ignored.
    const auto Index = static_cast<std::uint32_t>(Registers.Rcx);
    const std::uint64_t Value = Index == TimeStampCounterMsr ? Bus.ReadTsc() : Bus.ReadMsr(Index);
    // The value is split over EDX:EAX with both upper halves cleared: 0x1122334455667788 gives RAX
    // 0x55667788 and RDX 0x11223344.
    Registers.Rax = Value & 0xFFFFFFFF;
    Registers.Rdx = Value >> 32;
    return Done(Registers, 2);
  }
  if (Matches(Code, {0x0F, 0x30})) { // wrmsr
    Bus.WriteMsr(static_cast<std::uint32_t>(Registers.Rcx),
                 (Registers.Rdx & 0xFFFFFFFF) << 32 | (Registers.Rax & 0xFFFFFFFF));
    return Done(Registers, 2);
  }
  if (Matches(Code, {0x0F, 0x09})) { // wbinvd
    Bus.WriteBackCaches();
    return Done(Registers, 2);
  }
  if (Matches(Code, {0xFA}) || Matches(Code, {0xFB})) { // cli, sti
    // FA and FB differ only in the new state, so the opcode itself gives the flag.
    Bus.SetInterruptsEnabled(Code[0] == 0xFB);
    return Done(Registers, 1);
  }
  if (Matches(Code, {0xF4})) { // hlt
    // RIP stays on the instruction, because OnFault ends the boot instead of resuming.
    return TrapResult::Halted;
  }
  return EmulatePortOrMmio(Code, Registers, Bus);
}

namespace {

// A Begin of 0 marks a free slot. Begin is therefore stored last when a range is added and cleared
// first when it is removed.
struct CodeRange {
  std::atomic<std::uintptr_t> Begin{0};
  std::atomic<std::uintptr_t> End{0};
};

// Read by the fault handler without locks; written only under RangeLock.
std::array<CodeRange, 16> Ranges;
// Also guards the handler's installation, which the HardwareTrapRange constructor performs under
// this lock.
std::mutex RangeLock;
struct sigaction PreviousAction;
bool HandlerInstalled = false;

bool InAccessCode(std::uintptr_t Address, std::size_t &Readable) {
  for (const CodeRange &Range : Ranges) {
    // Begin is loaded before End, the reverse of the order in which they are stored: a handler
    // that sees a new Begin also sees the End stored before it.
    const std::uintptr_t Begin = Range.Begin.load(std::memory_order_acquire);
    const std::uintptr_t End = Range.End.load(std::memory_order_acquire);
    if (Begin != 0 && Address >= Begin && Address < End) {
      Readable = End - Address;
      return true;
    }
  }
  return false;
}

// A fault that is not ours goes to whoever handled faults before; with no
// such handler the default action is restored and the instruction faults
// again, ending the process as it would have without us.
void PassOn(int Signal, siginfo_t *Info, void *Context) {
  // sa_flags tells which of the two handler signatures the earlier owner registered, and so how it
  // must be called.
  if ((PreviousAction.sa_flags & SA_SIGINFO) != 0 && PreviousAction.sa_sigaction != nullptr) {
    PreviousAction.sa_sigaction(Signal, Info, Context);
    return;
  }
  if (PreviousAction.sa_handler != SIG_DFL && PreviousAction.sa_handler != SIG_IGN &&
      PreviousAction.sa_handler != nullptr) {
    PreviousAction.sa_handler(Signal);
    return;
  }
  std::signal(Signal, SIG_DFL);
}

// Privileged instructions such as rdmsr or hlt fault in user mode, and Linux delivers that as
// SIGSEGV. The handler copies the registers out of the signal context, lets
// EmulateAccessInstruction act on the active bus, and writes the results back.
void OnFault(int Signal, siginfo_t *Info, void *Context) {
  auto *Machine = static_cast<ucontext_t *>(Context);
  greg_t *Gregs = Machine->uc_mcontext.gregs;
  const auto Rip = static_cast<std::uintptr_t>(Gregs[REG_RIP]);
  std::size_t Readable = 0;
  HardwareBus *Bus = HardwareBus::Active();
  if (Bus == nullptr || !InAccessCode(Rip, Readable)) {
    PassOn(Signal, Info, Context);
    return;
  }
  TrappedRegisters Registers{static_cast<std::uint64_t>(Gregs[REG_RAX]),
                             static_cast<std::uint64_t>(Gregs[REG_RCX]),
                             static_cast<std::uint64_t>(Gregs[REG_RDX]), Rip};
  // Limited to what is left of the registered range: two bytes before its end, the decoder gets a
  // span of two.
  const std::span<const std::uint8_t> Code(reinterpret_cast<const std::uint8_t *>(Rip),
                                           std::min<std::size_t>(Readable, 16));
  switch (EmulateAccessInstruction(Code, Registers, *Bus)) {
  case TrapResult::Emulated:
    // The kernel reloads the registers from this context when the handler returns, so execution
    // resumes after the instruction. RCX is not written back because no emulated form changes it.
    Gregs[REG_RAX] = static_cast<greg_t>(Registers.Rax);
    Gregs[REG_RDX] = static_cast<greg_t>(Registers.Rdx);
    Gregs[REG_RIP] = static_cast<greg_t>(Registers.Rip);
    return;
  case TrapResult::Halted:
    // The boot ends here; the runner's handler reports it and never returns.
    EndBoot(BootEnded{BootEndReason::Halted, EFI_ABORTED, "the firmware stopped the processor"});
  case TrapResult::Unknown:
    PassOn(Signal, Info, Context);
    return;
  }
}

void InstallHandler() {
  // A second installation would store OnFault as its own PreviousAction, and PassOn would then
  // call it endlessly.
  if (HandlerInstalled) {
    return;
  }
  struct sigaction Action {};
  Action.sa_sigaction = OnFault;
  // SA_SIGINFO supplies the register context. SA_NODEFER keeps SIGSEGV unblocked during the
  // handler, which matters because EndBoot leaves it without returning.
  Action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&Action.sa_mask);
  if (::sigaction(SIGSEGV, &Action, &PreviousAction) != 0) {
    throw std::runtime_error("cannot install the fault handler for native driver images");
  }
  HandlerInstalled = true;
}

} // namespace

// Claims a free slot for the lifetime of the object, so the code must stay mapped until it is
// destroyed. If all 16 slots are taken it throws, and the destructor never runs with Slot at -1.
HardwareTrapRange::HardwareTrapRange(const void *Begin, std::size_t Size) : Slot(-1) {
  std::lock_guard Guard(RangeLock);
  InstallHandler();
  for (std::size_t Index = 0; Index < Ranges.size(); ++Index) {
    if (Ranges[Index].Begin.load() == 0) {
      const auto Start = reinterpret_cast<std::uintptr_t>(Begin);
      // End is stored before Begin makes the slot visible to the fault handler.
      Ranges[Index].End.store(Start + Size, std::memory_order_release);
      Ranges[Index].Begin.store(Start, std::memory_order_release);
      Slot = static_cast<int>(Index);
      return;
    }
  }
  throw std::runtime_error("too many native driver images at once");
}

// Frees the slot for a later image. The signal handler stays installed and passes on faults
// outside the remaining ranges.
HardwareTrapRange::~HardwareTrapRange() {
  std::lock_guard Guard(RangeLock);
  Ranges[static_cast<std::size_t>(Slot)].Begin.store(0, std::memory_order_release);
  Ranges[static_cast<std::size_t>(Slot)].End.store(0, std::memory_order_release);
}

} // namespace hostdxe
