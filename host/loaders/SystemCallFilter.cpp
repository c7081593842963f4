// SPDX-License-Identifier: MIT
#include "host/loaders/SystemCallFilter.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hostdxe {

namespace {

constexpr std::uint32_t InstructionPointerLow = offsetof(seccomp_data, instruction_pointer);
constexpr std::uint32_t InstructionPointerHigh = InstructionPointerLow + 4;

} // namespace

void StopSystemCallsFrom(const void *Begin, std::size_t Size) {
  const auto Start = reinterpret_cast<std::uintptr_t>(Begin);
  const std::uintptr_t End = Start + Size;
  if ((End >> 32) != 0) {
    throw std::invalid_argument("system-call filter: the range must lie below 4 GiB");
  }
  // The instruction pointer the kernel reports is the address after the
  // call instruction: it lies in (Start, End] for a call made in the range.
  // Any architecture's call is covered (int 0x80 reports i386).
  sock_filter Program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, InstructionPointerHigh),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, InstructionPointerLow),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, static_cast<std::uint32_t>(Start), 0, 1),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, static_cast<std::uint32_t>(End), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
  };
  sock_fprog Filter{static_cast<unsigned short>(sizeof Program / sizeof Program[0]), Program};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &Filter) != 0) {
    throw std::runtime_error(std::string("system-call filter: ") + std::strerror(errno));
  }
}

} // namespace hostdxe
