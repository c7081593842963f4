// SPDX-License-Identifier: MIT
#include "host/loaders/NativeCode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <sys/mman.h>
#include <ucontext.h>

#include "host/core/BootEnd.h"
#include "host/core/HardwareBus.h"
#include "host/loaders/MachineInstruction.h"

namespace hostdxe {

namespace {

constexpr std::uintptr_t PageSize = 4096;
// Page-fault error code bits the kernel passes in REG_ERR.
constexpr greg_t FaultWrite = 0x2;
constexpr greg_t FaultFetch = 0x10;
// Flips of one page between writable and executable before it stays both.
constexpr std::uint8_t MaximumFlips = 16;
constexpr int HandledSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};
// si_code of a SIGSYS the seccomp filter raised.
constexpr int SeccompTrap = 1;
// syscall (0f 05) and int 0x80 (cd 80): the kernel reports the address after them.
constexpr std::uintptr_t SystemCallLength = 2;

struct CodeRange {
  std::atomic<std::uintptr_t> Begin{0};
  std::atomic<std::uintptr_t> End{0};
  std::atomic<std::uintptr_t> AccessBegin{0};
  std::atomic<std::uintptr_t> AccessEnd{0};
  std::atomic<const NativeCodeIdentity *> Who{nullptr};
};

// Read by the fault handler without locks; written only under RangeLock.
std::array<CodeRange, 64> Ranges;
std::mutex RangeLock;
std::atomic<const NativeCodeIdentity *> Running{nullptr};
std::atomic<std::uintptr_t> MemoryBegin{0};
std::atomic<std::uintptr_t> MemoryEnd{0};
std::vector<std::uint8_t> FlipCounts; // one per page of the loader memory
ControlRegisters Control;
struct sigaction Previous[NSIG];
bool HandlerInstalled = false;

const CodeRange *RangeHolding(std::uintptr_t Address) {
  for (const CodeRange &Range : Ranges) {
    const std::uintptr_t Begin = Range.Begin.load(std::memory_order_acquire);
    if (Begin != 0 && Address >= Begin && Address < Range.End.load(std::memory_order_acquire)) {
      return &Range;
    }
  }
  return nullptr;
}

bool InLoaderMemory(std::uintptr_t Address) {
  return Address >= MemoryBegin.load(std::memory_order_acquire) &&
         Address < MemoryEnd.load(std::memory_order_acquire);
}

// A fault that is not ours goes to whoever handled the signal before; with
// no such handler the default action is restored and the instruction
// faults again, ending the process as it would have without us.
void PassOn(int Signal, siginfo_t *Info, void *Context) {
  const struct sigaction &Before = Previous[Signal];
  if ((Before.sa_flags & SA_SIGINFO) != 0 && Before.sa_sigaction != nullptr) {
    Before.sa_sigaction(Signal, Info, Context);
    return;
  }
  if (Before.sa_handler != SIG_DFL && Before.sa_handler != SIG_IGN &&
      Before.sa_handler != nullptr) {
    Before.sa_handler(Signal);
    return;
  }
  std::signal(Signal, SIG_DFL);
}

ProcessorState StateOf(const greg_t *Gregs) {
  ProcessorState State;
  const int Order[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                         REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  for (std::size_t Index = 0; Index < 16; ++Index) {
    State.Gpr[Index] = static_cast<std::uint64_t>(Gregs[Order[Index]]);
  }
  State.Rip = static_cast<std::uint64_t>(Gregs[REG_RIP]);
  State.Rflags = static_cast<std::uint64_t>(Gregs[REG_EFL]);
  return State;
}

void Restore(greg_t *Gregs, const ProcessorState &State) {
  const int Order[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                         REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  for (std::size_t Index = 0; Index < 16; ++Index) {
    Gregs[Order[Index]] = static_cast<greg_t>(State.Gpr[Index]);
  }
  Gregs[REG_RIP] = static_cast<greg_t>(State.Rip);
}

// A protection fault on a page of the loader memory that no image's
// section covers: the page becomes what the access needs. False when the
// fault is not of that kind.
bool FlipPage(const siginfo_t *Info, const greg_t *Gregs) {
  const auto Address = reinterpret_cast<std::uintptr_t>(Info->si_addr);
  if (Info->si_code != SEGV_ACCERR || !InLoaderMemory(Address) ||
      RangeHolding(Address) != nullptr) {
    return false;
  }
  const std::uintptr_t Page = Address & ~(PageSize - 1);
  std::uint8_t &Flips = FlipCounts[(Page - MemoryBegin.load()) / PageSize];
  int Protection = PROT_READ | PROT_WRITE;
  if ((Gregs[REG_ERR] & FaultFetch) != 0) {
    Protection = PROT_READ | PROT_EXEC;
  } else if ((Gregs[REG_ERR] & FaultWrite) == 0) {
    return false; // a read of a readable page cannot fault
  }
  if (++Flips >= MaximumFlips) {
    Flips = MaximumFlips;
    Protection = PROT_READ | PROT_WRITE | PROT_EXEC;
  }
  return ::mprotect(reinterpret_cast<void *>(Page), PageSize, Protection) == 0;
}

std::string HexBytes(std::span<const std::uint8_t> Bytes) {
  std::string Text;
  for (std::uint8_t Byte : Bytes) {
    char Pair[4];
    std::snprintf(Pair, sizeof Pair, "%s%02x", Text.empty() ? "" : " ", Byte);
    Text += Pair;
  }
  return Text;
}

std::string Hex(std::uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

std::string NameOf(const BootEndCause &Cause) {
  if (!Cause.ImageFile.empty()) {
    return Cause.ImageFile;
  }
  return Cause.Loader ? "a loader" : "an image " + Cause.ImageSha256.substr(0, 16);
}

// Ends the boot for the code at Rip: an image's (Range), or a loader's code
// in the machine's memory.
[[noreturn]] void EndForCode(BootEndCause Cause, const CodeRange *Range, std::uintptr_t Rip,
                             std::span<const std::uint8_t> Code, std::string What) {
  const NativeCodeIdentity *Who = Range != nullptr ? Range->Who.load() : Running.load();
  if (Who != nullptr) {
    Cause.ImageFile = Who->File;
    Cause.ImageSha256 = Who->Sha256;
    Cause.Loader = Who->Loader;
  }
  std::string Where;
  if (Range != nullptr) {
    Cause.Offset = Rip - Range->Begin.load();
    Where = " at offset " + Hex(*Cause.Offset) + " of the image";
  } else {
    Cause.Loader = true;
    // Where no code could be read, no code was placed.
    Where = Code.empty() ? "" : " at " + Hex(Rip) + ", in memory it placed code in";
  }
  Cause.Bytes = HexBytes(Code);
  std::string Detail = NameOf(Cause) + " " + What + Where;
  if (!Cause.Instruction.empty()) {
    Detail += ": " + Cause.Instruction + " (" + Cause.Bytes + ")";
  } else if (!Cause.Bytes.empty()) {
    Detail += ": bytes " + Cause.Bytes;
  }
  EndBoot(BootEnded{BootEndReason::Faulted, EFI_ABORTED, std::move(Detail), std::move(Cause)});
}

// The address a fault in host code was about. In a sanitizer build the
// host checks an address's shadow before it touches the address, so the
// fault may be on the shadow (address / 8 + 0x7FFF8000 on x86-64): the
// address it stands for is the one the loader passed.
std::uintptr_t AddressOf(const siginfo_t *Info) {
  auto Address = reinterpret_cast<std::uintptr_t>(Info->si_addr);
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTDXE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(HOSTDXE_ADDRESS_SANITIZER)
  constexpr std::uintptr_t ShadowOffset = 0x7FFF8000;
  constexpr std::uintptr_t ShadowEnd = 0x10007FFF8000;
  if (Address >= ShadowOffset && Address < ShadowEnd) {
    Address = (Address - ShadowOffset) << 3;
  }
#endif
  return Address;
}

std::string_view AccessOf(const siginfo_t *Info, const greg_t *Gregs) {
  if (Info->si_signo != SIGSEGV && Info->si_signo != SIGBUS) {
    return "";
  }
  if ((Gregs[REG_ERR] & FaultFetch) != 0) {
    return "execute";
  }
  return (Gregs[REG_ERR] & FaultWrite) != 0 ? "write" : "read";
}

// A system call from the machine's memory, stopped by the filter before
// the kernel ran it (host/loaders/SystemCallFilter.h).
[[noreturn]] void EndForSystemCall(const siginfo_t *Info) {
  const auto Call = reinterpret_cast<std::uintptr_t>(Info->si_call_addr) - SystemCallLength;
  BootEndCause Cause{BootEndCause::Kind::SystemCall};
  Cause.SystemCall = static_cast<std::uint64_t>(Info->si_syscall);
  const auto *Bytes = reinterpret_cast<const std::uint8_t *>(Call);
  if (std::optional<DecodedInstruction> Decoded =
          DecodeInstruction(std::span(Bytes, SystemCallLength), Call)) {
    Cause.Instruction = Decoded->Text;
  }
  EndForCode(Cause, RangeHolding(Call), Call, std::span(Bytes, SystemCallLength),
             "made system call " + std::to_string(Info->si_syscall) +
                 ", which loaders may not make,");
}

void OnFault(int Signal, siginfo_t *Info, void *Context) {
  auto *Machine = static_cast<ucontext_t *>(Context);
  greg_t *Gregs = Machine->uc_mcontext.gregs;
  const auto Rip = static_cast<std::uintptr_t>(Gregs[REG_RIP]);
  if (Signal == SIGSYS) {
    if (Info->si_code == SeccompTrap &&
        InLoaderMemory(reinterpret_cast<std::uintptr_t>(Info->si_call_addr) - SystemCallLength)) {
      EndForSystemCall(Info);
    }
    PassOn(Signal, Info, Context);
    return;
  }
  const CodeRange *Range = RangeHolding(Rip);
  if (Signal == SIGSEGV && FlipPage(Info, Gregs)) {
    return;
  }
  if (Range == nullptr && !InLoaderMemory(Rip)) {
    const NativeCodeIdentity *Who = Running.load();
    if ((Signal == SIGSEGV || Signal == SIGBUS) && Who != nullptr && Who->Loader) {
      BootEndCause Cause{BootEndCause::Kind::BadServicePointer};
      Cause.ImageFile = Who->File;
      Cause.ImageSha256 = Who->Sha256;
      Cause.Loader = true;
      Cause.Address = AddressOf(Info);
      Cause.Access = AccessOf(Info, Gregs);
      EndBoot(BootEnded{BootEndReason::Faulted, EFI_ABORTED,
                        "a service called by " + NameOf(Cause) + " faulted on address " +
                            Hex(*Cause.Address) + ": a pointer the loader passed leads nowhere",
                        std::move(Cause)});
    }
    PassOn(Signal, Info, Context);
    return;
  }

  // The machine's memory has holes (the video and BIOS areas below 1 MiB):
  // code the processor could not fetch is read no further than where the
  // fetch failed, or the handler would fault on it again.
  std::uintptr_t End = Range != nullptr ? Range->End.load() : MemoryEnd.load();
  const auto Unmapped = reinterpret_cast<std::uintptr_t>(Info->si_addr);
  if (Signal == SIGSEGV && Info->si_code == SEGV_MAPERR && Unmapped >= Rip && Unmapped < End) {
    End = Unmapped;
  }
  const std::span<const std::uint8_t> Code(reinterpret_cast<const std::uint8_t *>(Rip),
                                           std::min<std::uintptr_t>(End - Rip, 15));
  BootEndCause Cause{BootEndCause::Kind::MemoryFault};
  if (Code.empty()) {
    Cause.Address = Rip;
    Cause.Access = "execute";
    EndForCode(Cause, Range, Rip, Code,
               "tried to execute " + Hex(Rip) + ", where the machine has no memory");
  }
  const std::optional<DecodedInstruction> Decoded = DecodeInstruction(Code, Rip);
  Cause.What = BootEndCause::Kind::InvalidInstruction;
  if (!Decoded) {
    EndForCode(Cause, Range, Rip, Code.first(std::min<std::size_t>(Code.size(), 8)),
               "executed bytes that are no instruction");
  }
  Cause.Instruction = Decoded->Text;
  const std::span<const std::uint8_t> Bytes = Code.first(Decoded->Length());
  if (Signal != SIGSEGV) {
    EndForCode(Cause, Range, Rip, Bytes,
               Signal == SIGFPE   ? "divided by zero"
               : Signal == SIGBUS ? "made a misaligned or impossible access"
                                  : "executed an undefined instruction or a breakpoint");
  }
  HardwareBus *Bus = HardwareBus::Active();
  const bool AccessLayer =
      Range != nullptr && Rip >= Range->AccessBegin.load() && Rip < Range->AccessEnd.load();
  ProcessorState State = StateOf(Gregs);
  const InstructionOutcome Outcome =
      Bus == nullptr ? InstructionOutcome::Unanswered
                     : CarryOutInstruction(*Decoded, State, *Bus, Control,
                                           AccessLayer ? MmioReach::Anywhere : MmioReach::Regions);
  switch (Outcome) {
  case InstructionOutcome::Done:
    Restore(Gregs, State);
    return;
  case InstructionOutcome::Halted:
    EndBoot(BootEnded{BootEndReason::Halted, EFI_ABORTED, "the firmware stopped the processor"});
  case InstructionOutcome::Unanswered:
    Cause.What = BootEndCause::Kind::UnhandledInstruction;
    EndForCode(Cause, Range, Rip, Bytes, "executed an instruction the host cannot carry out");
  case InstructionOutcome::NotOurs:
    break;
  }
  Cause.What = BootEndCause::Kind::MemoryFault;
  Cause.Address = reinterpret_cast<std::uintptr_t>(Info->si_addr);
  Cause.Access = AccessOf(Info, Gregs);
  const bool Protected = Info->si_code == SEGV_ACCERR;
  EndForCode(Cause, Range, Rip, Bytes,
             "tried to " + Cause.Access + " " + Hex(*Cause.Address) +
                 (Protected ? ", which its protection forbids," : ", outside its memory,"));
}

void InstallHandler() {
  if (HandlerInstalled) {
    return;
  }
  // Faults of a loader that ran its stack down need a stack of their own.
  stack_t Current{};
  if (::sigaltstack(nullptr, &Current) == 0 && (Current.ss_flags & SS_DISABLE) != 0) {
    static std::vector<std::uint8_t> AlternateStack(256 * 1024);
    stack_t Stack{};
    Stack.ss_sp = AlternateStack.data();
    Stack.ss_size = AlternateStack.size();
    ::sigaltstack(&Stack, nullptr);
  }
  struct sigaction Action {};
  Action.sa_sigaction = OnFault;
  Action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&Action.sa_mask);
  for (int Signal : HandledSignals) {
    if (::sigaction(Signal, &Action, &Previous[Signal]) != 0) {
      throw std::runtime_error("cannot install the fault handler for native images");
    }
    // A sanitizer that keeps a signal for itself answers sigaction with
    // success and changes nothing: the handler is asked back to be sure.
    struct sigaction Now;
    std::memset(&Now, 0xA5, sizeof Now);
    if (::sigaction(Signal, nullptr, &Now) != 0 || Now.sa_sigaction != OnFault) {
      throw std::runtime_error(
          std::string("the fault handler for native images was not installed for ") +
          ::strsignal(Signal) +
          ": the sanitizer keeps that signal for itself (ASAN_OPTIONS handle_segv=2 or "
          "allow_user_segv_handler=0); run with handle_segv=1:allow_user_segv_handler=1, or "
          "boot the shared modules with --modules");
    }
  }
  HandlerInstalled = true;
}

} // namespace

NativeCodeRange::NativeCodeRange(const void *Begin, std::size_t Size,
                                 std::shared_ptr<const NativeCodeIdentity> Who,
                                 std::span<const std::uint8_t> AccessLayer)
    : Slot(-1), Identity(std::move(Who)) {
  std::lock_guard Guard(RangeLock);
  InstallHandler();
  for (std::size_t Index = 0; Index < Ranges.size(); ++Index) {
    CodeRange &Range = Ranges[Index];
    if (Range.Begin.load() == 0) {
      const auto Start = reinterpret_cast<std::uintptr_t>(Begin);
      const auto Access = reinterpret_cast<std::uintptr_t>(AccessLayer.data());
      Range.Who.store(Identity.get(), std::memory_order_release);
      Range.AccessBegin.store(Access, std::memory_order_release);
      Range.AccessEnd.store(Access + AccessLayer.size(), std::memory_order_release);
      Range.End.store(Start + Size, std::memory_order_release);
      Range.Begin.store(Start, std::memory_order_release);
      Slot = static_cast<int>(Index);
      return;
    }
  }
  throw std::runtime_error("too many native images at once");
}

NativeCodeRange::~NativeCodeRange() {
  std::lock_guard Guard(RangeLock);
  CodeRange &Range = Ranges[static_cast<std::size_t>(Slot)];
  Range.Begin.store(0, std::memory_order_release);
  Range.End.store(0, std::memory_order_release);
  Range.Who.store(nullptr, std::memory_order_release);
}

RunningNativeCode::RunningNativeCode(const NativeCodeIdentity *Who)
    : Previous(Running.exchange(Who)) {}

RunningNativeCode::~RunningNativeCode() {
  Running.store(Previous);
}

void SetLoaderMemory(void *Begin, std::size_t Size) {
  std::lock_guard Guard(RangeLock);
  MemoryBegin.store(0);
  MemoryEnd.store(0);
  FlipCounts.assign(Size / PageSize, 0);
  if (Begin != nullptr) {
    InstallHandler();
    MemoryEnd.store(reinterpret_cast<std::uintptr_t>(Begin) + Size);
    MemoryBegin.store(reinterpret_cast<std::uintptr_t>(Begin));
  }
}

} // namespace hostdxe
