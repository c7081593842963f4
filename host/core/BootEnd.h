// SPDX-License-Identifier: MIT
//
// How a boot ends without returning into the firmware: ResetSystem, an OS
// loader taking control, or a simulated power cut. The platform code that
// notices one calls EndBoot, which never returns. The boot runner decides what
// that means by installing a handler (a boot in a child process exits there);
// without a handler EndBoot throws BootEnded, which unwinds through the
// firmware frames back to whoever started the boot.
//
// Host code that catches exceptions on the way (an EFIAPI shim that turns
// them into statuses) must let BootEnded pass: catch it first and rethrow.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "uefi/Uefi.h"

namespace hostdxe {

enum class BootEndReason {
  ColdReset,
  WarmReset,
  Shutdown,
  PlatformReset,
  OsHandoff,
  PowerCut,
  Halted, // firmware stopped the processor for good (CpuDeadLoop)
  // An image did what the host cannot allow or answer: an instruction it
  // cannot carry out, a system call, an access outside its memory, a
  // service called with a pointer that leads nowhere.
  Faulted,
};

// What ended a boot, and which image did it, when an image did: with
// loaders run (hostdxe boot --run-loaders), every end that a loader causes
// carries one, and so does a fault of a driver image. The boot-end record
// of the trace holds it as its "cause" object, with these keys (absent when
// empty):
//   "kind"          one of the Kind names below
//   "image"         {"file": "\EFI\BOOT\BOOTX64.EFI" (the image's file
//                   path as text, "" when it has none), "sha256": "...",
//                   "loader": true for an image from outside the firmware}
//   "status"        the status the image passed (the reset status), as
//                   trace statuses are written: "0x800000000000000e"
//   "offset"        where in the image the instruction lies, "0x1a2b"
//   "bytes"         its bytes, "0f 01 18"
//   "instruction"   its disassembly, "lidt [rax]"
//   "address"       the memory address a fault touched, "0xc0000000"
//   "access"        "read", "write" or "execute"
//   "system-call"   the number of the system call
//   "elapsed_ms"    host time from the image's start to the end
//   "limit_ms"      the boot's time limit (kind "time-limit")
struct BootEndCause {
  enum class Kind {
    ExitBootServices,     // the OS hand-off: ExitBootServices with the right map key
    Reset,                // ResetSystem from the image
    UnhandledInstruction, // a privileged instruction the host cannot answer
    InvalidInstruction,   // an undefined instruction, a breakpoint, a division by zero
    MemoryFault,          // an access outside the image's memory or against its protection
    SystemCall,           // a system call from the image's code
    BadServicePointer,    // a service the image called faulted on a pointer it was given
    TimeLimit,            // the boot ran past its time limit while the image ran
  };
  Kind What = Kind::ExitBootServices;
  std::string ImageFile;
  std::string ImageSha256;
  bool Loader = false;
  std::optional<EFI_STATUS> Status;
  std::optional<std::uint64_t> Offset;
  std::string Bytes;
  std::string Instruction;
  std::optional<std::uint64_t> Address;
  std::string Access;
  std::optional<std::uint64_t> SystemCall;
  std::optional<std::uint64_t> ElapsedMilliseconds;
  std::optional<std::uint64_t> LimitMilliseconds;
};

std::string_view BootEndCauseKindName(BootEndCause::Kind Kind);
std::optional<BootEndCause::Kind> BootEndCauseKindFromName(std::string_view Name);

std::string_view BootEndReasonName(BootEndReason Reason);

struct BootEnded {
  BootEndReason Reason = BootEndReason::ColdReset;
  EFI_STATUS Status = EFI_SUCCESS; // the ResetStatus, or the hand-off's status
  std::string Detail;              // what a person reading the log needs
  std::optional<BootEndCause> Cause;
};

// Names the loader running when a boot ends by a reset that carries no
// cause of its own (the image services install one while loaders run);
// nullopt when no loader runs.
using RunningLoaderCause = std::function<std::optional<BootEndCause>()>;
// Installs Source and returns the previous one.
RunningLoaderCause SetRunningLoaderCause(RunningLoaderCause Source);

// A handler must not return; if it does, EndBoot throws the BootEnded.
using BootEndHandler = std::function<void(const BootEnded &)>;

// Installs Handler and returns the previous one.
BootEndHandler SetBootEndHandler(BootEndHandler Handler);

[[noreturn]] void EndBoot(BootEnded End);

} // namespace hostdxe
