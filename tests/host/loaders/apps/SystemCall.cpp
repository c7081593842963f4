// SPDX-License-Identifier: MIT
//
// Asks the host's kernel directly to delete a file: a loader has no
// business making system calls, and this one must never reach the kernel.
#include "tests/host/loaders/apps/TestApplication.h"

namespace {
const char Victim[] = "/tmp/hostdxe-system-call-test-victim";
} // namespace

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *System) {
  Print(System, u"system call test: unlink\r\n");
  UINT64 Result = 87; // unlink
  __asm__ volatile("syscall" : "+a"(Result) : "D"(Victim) : "rcx", "r11", "memory");
  return Result == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
